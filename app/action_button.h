#pragma once

class QAbstractButton;
class QAction;

// Binds AButton to AAction: the button shows the action's text, is enabled
// exactly when the action is, and triggers it when clicked.
void BindButtonToAction(QAbstractButton* AButton, QAction* AAction);
