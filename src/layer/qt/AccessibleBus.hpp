#pragma once
// Private to the Qt backend: the requests of the accessibility bus that Qt's own bridge would pass
// on unsafely, answered here instead.
#include <QRect>
#include <QString>

class QAccessibleInterface;

namespace kestrane::qt {

// Puts our handler in front of Qt's for the accessible objects on the accessibility bus, once Qt
// has connected to that bus; until then, and once it is in front, it does nothing. Cheap enough to
// call whenever an accessible view is made. Our handler answers InsertText and GetRangeExtents
// itself and passes every other request on to Qt's.
void GuardAccessibleBus();

// What InsertText(offset, text, length) inserts: the client's characters only, at most `length`
// UTF-16 units of them (not splitting a character); a negative length, or one beyond the text,
// means all of it.
QString InsertedText(const QString& text, int length);

// The rectangle on the screen that GetRangeExtents(startOffset, endOffset) answers, for any
// accessible text: the range is clamped to the text (-1 ends it at the text's end), so the work is
// bounded by the text it covers; empty for an empty range.
QRect RangeExtents(QAccessibleInterface* accessible, int startOffset, int endOffset);

}  // namespace kestrane::qt
