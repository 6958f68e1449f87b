#include "layer/qt/AccessibleBus.hpp"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QVariantList>
#include <QWidget>
#include <algorithm>

#include "layer/qt/TextViewAccessible.hpp"

namespace kestrane::qt {

namespace {

// Where Qt's bridge keeps its connection to the accessibility bus, and its objects on it.
const QString kConnection = QStringLiteral("a11y");
const QString kObjects = QStringLiteral("/org/a11y/atspi/accessible");
constexpr unsigned kCoordsOfWindow = 1;

// The accessible object a path names: ".../accessible/<id>", as Qt's bridge makes them.
QAccessibleInterface* Named(const QString& path)
{
    if (!path.startsWith(kObjects + u'/'))
        return nullptr;
    bool ok = false;
    const QAccessible::Id id = path.mid(kObjects.size() + 1).toUInt(&ok);
    return ok ? QAccessible::accessibleInterface(id) : nullptr;
}

bool Typed(const QVariantList& arguments, std::initializer_list<QMetaType::Type> types)
{
    if (arguments.size() != static_cast<qsizetype>(types.size()))
        return false;
    auto type = types.begin();
    for (const QVariant& a : arguments)
        if (a.metaType().id() != *type++)
            return false;
    return true;
}

// In front of Qt's handler: the two requests whose arguments Qt passes on unchecked (a length that
// reads past the client's text, a range walked offset by offset however large), then Qt's.
class Guard final : public QDBusVirtualObject {
public:
    explicit Guard(QDBusVirtualObject* qts) : qts_(qts) {}

    QString introspect(const QString& path) const override { return qts_ ? qts_->introspect(path) : QString(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.type() == QDBusMessage::MethodCallMessage) {
            if (message.interface() == QLatin1String("org.a11y.atspi.EditableText") &&
                message.member() == QLatin1String("InsertText"))
                return InsertText(message, connection);
            if (message.interface() == QLatin1String("org.a11y.atspi.Text") &&
                message.member() == QLatin1String("GetRangeExtents"))
                return GetRangeExtents(message, connection);
        }
        return qts_ && qts_->handleMessage(message, connection);
    }

private:
    static bool InsertText(const QDBusMessage& message, const QDBusConnection& connection)
    {
        QAccessibleInterface* accessible = Named(message.path());
        QAccessibleEditableTextInterface* editable = accessible ? accessible->editableTextInterface() : nullptr;
        const QVariantList a = message.arguments();
        if (!editable || !Typed(a, {QMetaType::Int, QMetaType::QString, QMetaType::Int}))
            return false;
        editable->insertText(a[0].toInt(), InsertedText(a[1].toString(), a[2].toInt()));
        return connection.send(message.createReply(true));
    }

    static bool GetRangeExtents(const QDBusMessage& message, const QDBusConnection& connection)
    {
        QAccessibleInterface* accessible = Named(message.path());
        const QVariantList a = message.arguments();
        if (!accessible || !accessible->textInterface() ||
            !Typed(a, {QMetaType::Int, QMetaType::Int, QMetaType::UInt}))
            return false;
        QRect rect = RangeExtents(accessible, a[0].toInt(), a[1].toInt());
        if (rect.isEmpty())
            return connection.send(message.createReply(QVariantList{-1, -1, 0, 0}));
        if (a[2].toUInt() == kCoordsOfWindow) {
            const auto* widget = qobject_cast<const QWidget*>(accessible->object());
            if (widget)
                rect.translate(-widget->window()->mapToGlobal(QPoint(0, 0)));
        }
        return connection.send(message.createReply(QVariantList{rect.x(), rect.y(), rect.width(), rect.height()}));
    }

    QPointer<QDBusVirtualObject> qts_;
};

}  // namespace

void GuardAccessibleBus()
{
    QDBusConnection bus(kConnection);
    if (!bus.isConnected())
        return;
    auto* qts = qobject_cast<QDBusVirtualObject*>(bus.objectRegisteredAt(kObjects));
    if (!qts || dynamic_cast<Guard*>(qts))
        return;
    auto* guard = new Guard(qts);
    guard->setParent(qts);
    bus.unregisterObject(kObjects);
    if (!bus.registerVirtualObject(kObjects, guard, QDBusConnection::SubPath)) {
        delete guard;
        bus.registerVirtualObject(kObjects, qts, QDBusConnection::SubPath);
    }
}

QString InsertedText(const QString& text, int length)
{
    if (length < 0 || length >= text.size())
        return text;
    qsizetype n = length;
    // Not half a surrogate pair.
    if (n > 0 && text[n - 1].isHighSurrogate())
        --n;
    return text.left(n);
}

QRect RangeExtents(QAccessibleInterface* accessible, int startOffset, int endOffset)
{
    if (auto* ours = dynamic_cast<TextViewAccessible*>(accessible))
        return ours->RangeRect(startOffset, endOffset);
    QAccessibleTextInterface* text = accessible->textInterface();
    if (!text)
        return {};
    const int count = text->characterCount();
    if (endOffset == -1)
        endOffset = count;
    startOffset = std::clamp(startOffset, 0, count);
    endOffset = std::clamp(endOffset, 0, count);
    QRect rect;
    for (int i = startOffset; i < endOffset; ++i)
        rect |= text->characterRect(i);
    return rect;
}

}  // namespace kestrane::qt
