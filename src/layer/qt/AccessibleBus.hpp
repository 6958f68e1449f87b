#pragma once
// Private to the Qt backend: the requests of the accessibility bus that Qt's own bridge would pass
// on unsafely, answered here instead.
#include <QDBusError>
#include <QRect>
#include <QString>
#include <optional>

class QAccessibleInterface;

namespace kestrane::qt {

// Puts our handler in front of Qt's for the accessible objects on the accessibility bus, once Qt
// has connected to that bus; until then, and once it is in front, it does nothing. Cheap enough to
// call whenever an accessible view is made. Our handler refuses, with a D-Bus error reply, every
// request that does not match what the object declares (see Refusal); it answers InsertText and
// GetRangeExtents itself and passes every other request on to Qt's.
void GuardAccessibleBus();

// Why a request to an accessible object is refused before anything acts on it, or nothing when it
// may go on. `introspection` is the object's own declaration (its D-Bus introspection text): a
// method of an accessibility interface must be declared there and its arguments must have exactly
// the declared types (InvalidArgs otherwise, UnknownMethod for one not declared); a property is read
// with Get(interface, name) and written with Set(interface, name, value) only where declared
// (and writable); GetAll is not supported. Requests to other interfaces (introspection, peer) go on.
std::optional<QDBusError> Refusal(const QString& introspection, const QString& interface, const QString& member,
                                  const QString& signature, const QString& propertyInterface,
                                  const QString& propertyName);

// What InsertText(offset, text, length) inserts: the client's characters only, at most `length`
// UTF-16 units of them (not splitting a character); a negative length, or one beyond the text,
// means all of it.
QString InsertedText(const QString& text, int length);

// The rectangle on the screen that GetRangeExtents(startOffset, endOffset) answers, for any
// accessible text: the range is clamped to the text (-1 ends it at the text's end), so the work is
// bounded by the text it covers; empty for an empty range.
QRect RangeExtents(QAccessibleInterface* accessible, int startOffset, int endOffset);

}  // namespace kestrane::qt
