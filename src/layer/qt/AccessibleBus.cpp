#include "layer/qt/AccessibleBus.hpp"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QPointer>
#include <QVariantList>
#include <QWidget>
#include <QXmlStreamReader>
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

const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kAccessibility = QStringLiteral("org.a11y.atspi.");

// What an object declares: the argument types of each method ("interface.member") and, for each
// property ("interface.name"), whether it may be written.
struct Declaration {
    QHash<QString, QString> methods;
    QHash<QString, bool> properties;
};

Declaration Read(const QString& introspection)
{
    Declaration d;
    // The declaration is a list of interfaces, which a document holds only under one element.
    QXmlStreamReader xml(QStringLiteral("<node>") + introspection + QStringLiteral("</node>"));
    QString interface, method;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto attributes = xml.attributes();
        const auto name = xml.name();
        if (name == QLatin1String("interface")) {
            interface = attributes.value(QLatin1String("name")).toString();
        } else if (name == QLatin1String("method")) {
            method = interface + u'.' + attributes.value(QLatin1String("name")).toString();
            d.methods.insert(method, QString());
        } else if (name == QLatin1String("arg") && !method.isEmpty() &&
                   attributes.value(QLatin1String("direction")) != QLatin1String("out")) {
            d.methods[method] += attributes.value(QLatin1String("type")).toString();
        } else if (name == QLatin1String("property")) {
            method.clear();
            d.properties.insert(interface + u'.' + attributes.value(QLatin1String("name")).toString(),
                                attributes.value(QLatin1String("access")).contains(QLatin1String("write")));
        }
    }
    // Qt's bridge answers this one without declaring it; it reads no arguments.
    d.methods.insert(QStringLiteral("org.a11y.atspi.Accessible.GetInterfaces"), QString());
    // Qt's bridge takes this method for the property's setter and reads a third argument the method
    // does not have.
    d.methods.remove(QStringLiteral("org.a11y.atspi.Value.SetCurrentValue"));
    return d;
}

// The declarations of the few kinds of object there are, read once each.
const Declaration& Declared(const QString& introspection)
{
    static QHash<QString, Declaration> known;
    auto found = known.constFind(introspection);
    if (found == known.constEnd()) {
        if (known.size() >= 64)
            known.clear();
        found = known.insert(introspection, Read(introspection));
    }
    return *found;
}

// The first two arguments as strings, for a request that carries them (Properties.Get and Set).
QString StringArgument(const QDBusMessage& message, int index)
{
    const QVariantList a = message.arguments();
    return index < a.size() ? a[index].toString() : QString();
}

// In front of Qt's handler, which reads a request's arguments by position without looking whether
// they are there: requests that do not match the object's declaration are refused; then the two
// requests whose values Qt passes on unchecked (a length that reads past the client's text, a range
// walked offset by offset however large); then Qt's.
class Guard final : public QDBusVirtualObject {
public:
    explicit Guard(QDBusVirtualObject* qts) : qts_(qts) {}

    QString introspect(const QString& path) const override { return qts_ ? qts_->introspect(path) : QString(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.type() == QDBusMessage::MethodCallMessage && qts_) {
            const QString introspection = qts_->introspect(message.path());
            if (introspection.isEmpty())
                return false;
            if (const auto refused =
                    Refusal(introspection, message.interface(), message.member(), message.signature(),
                            StringArgument(message, 0), StringArgument(message, 1)))
                return connection.send(message.createErrorReply(*refused));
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
        if (!editable || a.size() != 3)
            return false;
        editable->insertText(a[0].toInt(), InsertedText(a[1].toString(), a[2].toInt()));
        return connection.send(message.createReply(true));
    }

    static bool GetRangeExtents(const QDBusMessage& message, const QDBusConnection& connection)
    {
        QAccessibleInterface* accessible = Named(message.path());
        const QVariantList a = message.arguments();
        if (!accessible || !accessible->textInterface() || a.size() != 3)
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

std::optional<QDBusError> Refusal(const QString& introspection, const QString& interface, const QString& member,
                                  const QString& signature, const QString& propertyInterface,
                                  const QString& propertyName)
{
    const Declaration& declared = Declared(introspection);
    if (interface == kProperties) {
        // Qt's bridge reads the interface and the property's name from the first two arguments.
        if (member == QLatin1String("GetAll"))
            return QDBusError(QDBusError::NotSupported, QStringLiteral("GetAll is not supported; Get each property"));
        const bool get = member == QLatin1String("Get");
        if (!get && member != QLatin1String("Set"))
            return QDBusError(QDBusError::UnknownMethod, QStringLiteral("No method %1 in %2").arg(member, interface));
        if (signature != QLatin1String(get ? "ss" : "ssv"))
            return QDBusError(QDBusError::InvalidArgs,
                         QStringLiteral("%1 takes (%2), not (%3)").arg(member, QLatin1String(get ? "ss" : "ssv"), signature));
        const auto property = declared.properties.constFind(propertyInterface + u'.' + propertyName);
        if (property == declared.properties.constEnd())
            return QDBusError(QDBusError::UnknownProperty,
                         QStringLiteral("No property %1 in %2").arg(propertyName, propertyInterface));
        if (!get && !*property)
            return QDBusError(QDBusError::PropertyReadOnly, QStringLiteral("%1 is read-only").arg(propertyName));
        return std::nullopt;
    }
    if (!interface.startsWith(kAccessibility))
        return std::nullopt;
    const auto method = declared.methods.constFind(interface + u'.' + member);
    if (method == declared.methods.constEnd())
        return QDBusError(QDBusError::UnknownMethod, QStringLiteral("No method %1 in %2").arg(member, interface));
    if (signature != *method)
        return QDBusError(QDBusError::InvalidArgs, QStringLiteral("%1 takes (%2), not (%3)").arg(member, *method, signature));
    return std::nullopt;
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
