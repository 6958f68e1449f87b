#include "layer/Forms.hpp"
#include "layer/win32/FormWindow.hpp"

// The platform's entry for a GUI program: the command line is ignored, the show command kept for Run.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int showCommand)
{
    kestrane::win32::SetStartupShowCommand(showCommand);
    kestrane::Application = new kestrane::TApplication;
    kestrane::ProgramEntry();
    delete kestrane::Application;
    kestrane::Application = nullptr;
    return 0;
}
