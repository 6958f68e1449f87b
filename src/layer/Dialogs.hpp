#pragma once
#include <string>

#include "layer/Forms.hpp"

namespace kestrane {

// The file dialogs. FileName is the full path confirmed last, its exact bytes, offered again by the
// next Execute; Cancel leaves it as it was. The dialogs list every entry of a folder whatever bytes
// its name holds, read no file to list it, and take a typed name literally, quotes and all.
class TOpenDialog : public TDescribedComponent {
public:
    explicit TOpenDialog(TComponent* AOwner) : TDescribedComponent(AOwner) {}

    // Shows the dialog, modal over the application; true when the user confirmed a path, false on
    // Cancel. A confirmed path that does not fit kMaxPath bytes with its terminator, or whose typed
    // name the code page cannot hold exactly (a character it lacks is never replaced by a look-alike),
    // raises EFOpenError ("ファイル %s は開けません") from the Open dialog and EFCreateError
    // ("ファイル %s を作成できません") from the Save dialog, with the path ("?" for what the code page
    // lacks); FileName then stays as it was.
    bool Execute();
    const std::string& FileName() const { return fileName_; }
    void SetFileName(std::string path) { fileName_ = std::move(path); }

    static constexpr std::size_t kMaxPath = 260;
    const char* ClassName() const override { return "TOpenDialog"; }

protected:
    virtual bool IsSaveDialog() const { return false; }

private:
    std::string fileName_;
};

class TSaveDialog : public TOpenDialog {
public:
    using TOpenDialog::TOpenDialog;
    const char* ClassName() const override { return "TSaveDialog"; }

protected:
    bool IsSaveDialog() const override { return true; }
};

}  // namespace kestrane
