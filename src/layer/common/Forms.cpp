#include <new>
#include <stdexcept>

#include "layer/Forms.hpp"

namespace kestrane {

TApplication* Application = nullptr;

void RethrowAsException()
{
    try {
        throw;
    } catch (const Exception&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(ProgramText(Msg::OutOfMemory));
    } catch (const std::exception& e) {
        throw Exception(e.what());
    } catch (...) {
        throw EExternalException(ProgramText(Msg::ExternalException));
    }
}

void GuardedCall(TObject* sender, const std::function<void()>& action) noexcept
{
    try {
        action();
    } catch (...) {
        try {
            Application->HandleException(sender);
        } catch (...) {
            // The error box itself failed; there is no one left to tell.
        }
    }
}

void TApplication::HandleException(TObject* Sender)
{
    CancelMouseCapture();
    try {
        RethrowAsException();
    } catch (const EAbort&) {
    } catch (const Exception& e) {
        if (onException_)
            onException_(Sender, e);
        else
            ShowException(e);
    }
}

void TApplication::CheckedFormCreated(TForm* form)
{
    if (!mainForm_)
        mainForm_ = form;
}

}  // namespace kestrane
