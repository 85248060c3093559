/*
 * Mirrors an action's text and enabled state on a button and routes the button's clicks back to
 * the action.
 */
#include "action_button.h"

#include <QAbstractButton>
#include <QAction>

void BindButtonToAction(QAbstractButton* AButton, QAction* AAction)
{
    const auto follow_action = [AButton, AAction] {
        AButton->setText(AAction->text());
        AButton->setEnabled(AAction->isEnabled());
    };
    // Signals report only later changes, so the present state is copied once first.
    follow_action();
    QObject::connect(AAction, &QAction::changed, AButton, follow_action);
    QObject::connect(AAction, &QAction::enabledChanged, AButton, follow_action);
    QObject::connect(AButton, &QAbstractButton::clicked, AAction, &QAction::trigger);
}
