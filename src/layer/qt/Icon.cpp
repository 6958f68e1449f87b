#include <QIcon>

namespace kestrane {

// The program's main icon: the one .ico file a Windows build takes as its resource too.
QIcon MainIcon() { return QIcon(QStringLiteral(":/kestrane.ico")); }

}  // namespace kestrane
