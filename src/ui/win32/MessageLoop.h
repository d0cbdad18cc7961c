// The program's message loop pieces, shared by the main loop, the modal
// forms and the message processing inside long operations (waits and the
// progress handler): one place decides where keys and the mouse wheel go.
#pragma once
#include <windows.h>

namespace rf {

class TForm;

// Dispatches one message. Inside the topmost modal form a key press goes to
// the form's ShortCut first, then to the dialog navigation (Tab, Space on a
// button); the mouse wheel goes to the window under the mouse.
void DispatchOne(MSG& message);

// Processes every pending message and returns; a WM_QUIT is left for the
// loop that owns it. This is what the program installs as its message
// processor.
void ProcessPendingMessages();

// The main loop: runs until WM_QUIT and returns its exit code.
int RunMessageLoop();

// Modal forms, innermost last.
void PushModalForm(TForm* form);
void PopModalForm(TForm* form);
TForm* TopModalForm();

}  // namespace rf
