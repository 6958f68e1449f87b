#include "layer/Dialogs.hpp"

#include "layer/Exceptions.hpp"
#include "layer/qt/FileDialog.hpp"

namespace kestrane {

bool TOpenDialog::Execute()
{
    qt::FileDialog dialog(IsSaveDialog() ? qt::FileDialog::Kind::Save : qt::FileDialog::Kind::Open, fileName_);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const std::optional<std::string>& path = dialog.ChosenPath();
    // The file calls take kMaxPath bytes, terminator included; a name that does not fit, or has no
    // bytes in the code page, is reported as the file call would report it rather than dropped.
    if (!path || path->size() + 1 > kMaxPath) {
        if (IsSaveDialog())
            throw EFCreateError(ProgramText(Msg::FCreateError, dialog.PathForMessage()));
        throw EFOpenError(ProgramText(Msg::FOpenError, dialog.PathForMessage()));
    }
    fileName_ = *path;
    return true;
}

}  // namespace kestrane
