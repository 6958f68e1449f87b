#include "layer/Dialogs.hpp"

#include "layer/win32/FormWindow.hpp"

#include <commdlg.h>

#include <algorithm>

#include "layer/Exceptions.hpp"
#include "layer/win32/CodePageNames.hpp"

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
    // Asked for as UTF-16 and converted here: the system's conversion to the code page would put a
    // look-alike in place of a character the code page lacks (a fullwidth backslash becomes a real
    // one, another folder), and the name chosen is then another file.
    std::wstring buffer(kRoom, L'\0');
    const std::wstring offered = win32::FromCodePage(fileName_);
    std::copy_n(offered.begin(), std::min(offered.size(), kRoom - 1), buffer.begin());
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = DialogOwner();
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(kRoom);
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
    const BOOL confirmed = IsSaveDialog() ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
    std::wstring chosen;
    if (confirmed) {
        chosen = buffer.c_str();
        const std::optional<std::string> path = win32::ExactCodePageName(chosen);
        if (path && path->size() + 1 <= kMaxPath) {
            fileName_ = *path;
            return true;
        }
    } else if (CommDlgExtendedError() != FNERR_BUFFERTOOSMALL) {
        // Cancel, or a dialog that failed: nothing was chosen.
        return false;
    }
    // A name the code page cannot hold exactly, or beyond even that room, is reported too (the
    // dialog keeps the latter to itself), shown with "?" where the code page has no character.
    const std::string path = win32::CodePageTextForShowing(chosen);
    if (IsSaveDialog())
        throw EFCreateError(ProgramText(Msg::FCreateError, path));
    throw EFOpenError(ProgramText(Msg::FOpenError, path));
}

}  // namespace kestrane
