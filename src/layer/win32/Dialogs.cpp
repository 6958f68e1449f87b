#include "layer/Dialogs.hpp"

#include "layer/win32/FormWindow.hpp"

#include <commdlg.h>

#include <algorithm>

#include "layer/Exceptions.hpp"

namespace kestrane {

namespace {

// Room for any path the system dialog returns: a name too long for the file calls' kMaxPath bytes
// is then known, and reported with its path rather than dropped as a Cancel.
constexpr std::size_t kRoom = 32 * 1024;

// The dialog is modal over the main form when that is shown, else over the application window.
HWND DialogOwner()
{
    if (Application && Application->MainForm()) {
        HWND form = Application->MainForm()->impl().hwnd;
        if (form && IsWindowVisible(form))
            return form;
    }
    return win32::ApplicationWindow();
}

}  // namespace

bool TOpenDialog::Execute()
{
    std::string buffer(kRoom, '\0');
    std::copy_n(fileName_.begin(), std::min(fileName_.size(), kRoom - 1), buffer.begin());
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = DialogOwner();
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(kRoom);
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
    const BOOL confirmed = IsSaveDialog() ? GetSaveFileNameA(&dialog) : GetOpenFileNameA(&dialog);
    std::string path;
    if (confirmed) {
        path = buffer.c_str();
        if (path.size() + 1 <= kMaxPath) {
            fileName_ = std::move(path);
            return true;
        }
    } else if (CommDlgExtendedError() != FNERR_BUFFERTOOSMALL) {
        // Cancel, or a dialog that failed: nothing was chosen.
        return false;
    }
    // A name beyond even that room is reported too, though the dialog keeps it to itself.
    if (IsSaveDialog())
        throw EFCreateError(ProgramText(Msg::FCreateError, path));
    throw EFOpenError(ProgramText(Msg::FOpenError, path));
}

}  // namespace kestrane
