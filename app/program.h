#pragma once

// The whole program between start and exit: the application object, the
// library directory, the window until it closes, then the loader's shutdown
// after the window (and the translator it owns) is gone. Returns the exit code.
int RunProgram(int& argc, char** argv);
