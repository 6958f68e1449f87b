#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "layer/Forms.hpp"

namespace kestrane {

TApplication* Application = nullptr;

namespace {

// The type of the exception being handled as the source names it; empty when it cannot be told.
std::string CurrentExceptionType()
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type)
        return {};
    int status = -1;
    const std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                          std::free);
    return status == 0 && readable ? readable.get() : type->name();
}

}  // namespace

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
        // Named by its type, as a processor fault is by its code: nothing else is known of it.
        const std::string type = CurrentExceptionType();
        throw EExternalException(ProgramText(Msg::ExternalException) + (type.empty() ? "" : " (" + type + ")"));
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

bool TApplication::ShowMainForm(int showCommand)
{
    if (showCommand == ShowCommand::Maximized)
        mainForm_->SetWindowState(TWindowState::wsMaximized);
    else if (showCommand == ShowCommand::MinimizedNoActivate)
        mainForm_->SetWindowState(TWindowState::wsMinimized);
    mainForm_->Show();
    // Terminate came first: no loop runs.
    const bool loop = !quitPosted_;
    quitPosted_ = false;
    return loop;
}

void TApplication::CheckedFormCreated(TForm* form)
{
    if (!mainForm_)
        mainForm_ = form;
}

}  // namespace kestrane
