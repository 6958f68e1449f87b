#pragma once
// Private to the Qt backend: the window behind TOpenDialog and TSaveDialog.
#include <QDialog>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QListView;

namespace kestrane::qt {

// One folder's entries and a name field. Every entry is listed whatever bytes its name holds, and
// without reading any file; a chosen entry is returned as its exact bytes, a typed name exactly as
// typed (quotes, line breaks and all). A typed name that names a folder, full or relative to the
// folder shown, shows that folder instead. Modal over the application; timers go on meanwhile.
class FileDialog : public QDialog {
public:
    enum class Kind { Open, Save };

    // Shows the folder of `path` with its name in the field; without a path, the folder the last
    // confirmed file dialog showed, the working folder at first.
    FileDialog(Kind kind, const std::string& path);

    // After a confirmation: the full path, or nothing when the typed name has no bytes in the code
    // page. PathForMessage is then the best the code page can show of it ('?' for what it lacks).
    const std::optional<std::string>& ChosenPath() const { return chosen_; }
    const std::string& PathForMessage() const { return forMessage_; }

private:
    class EntryModel;

    void ShowFolder(const std::string& folder);
    void Confirm();
    void Activate(int row);
    void Choose(const std::string& path);

    std::string folder_;
    std::optional<std::string> chosen_;
    std::string forMessage_;
    QLabel* folderLabel_;
    EntryModel* entries_;
    QListView* list_;
    QLabel* unreadable_;
    QLineEdit* nameField_;
};

}  // namespace kestrane::qt
