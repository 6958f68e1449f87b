/*
 * Backs TMemo with a qt::TextView held in Impl and placed in the owning form's window. Text goes
 * in and out as bytes, and SetTextBuf rejects text beyond kCapacity. TStrings::BeginUpdate and
 * EndUpdate nest through updateDepth, and repainting is suspended until the outermost EndUpdate.
 */
#include "layer/StdCtrls.hpp"

#include <QMainWindow>
#include <stdexcept>

#include "layer/qt/FormWindow.hpp"
#include "layer/qt/TextView.hpp"

namespace kestrane {

struct TMemo::Impl {
    // Without a parent form the view is created with no parent widget.
    explicit Impl(TForm* parent) : view(parent ? &parent->impl().window : nullptr) {}

    qt::TextView view;
    // Nesting depth of TStrings::BeginUpdate calls; only the step from 0 to 1 and back changes
    // painting.
    int updateDepth = 0;
};

TMemo::TMemo(TComponent* AOwner, TForm* parent) : TDescribedComponent(AOwner), impl_(std::make_unique<Impl>(parent))
{
    impl_->view.SetWordWrap(true);
    impl_->view.setFocusPolicy(Qt::StrongFocus);
}

TMemo::~TMemo() = default;

std::string TMemo::GetText() const { return impl_->view.Bytes(); }

std::size_t TMemo::GetTextLen() const { return impl_->view.Size(); }

bool TMemo::SetTextBuf(std::string_view text)
{
    // Text stops at the first NUL; for example, "ab\0cd" is set as "ab".
    text = text.substr(0, text.find('\0'));
    // Too long a text, or a length_error from the view, returns false.
    if (text.size() > kCapacity)
        return false;
    try {
        impl_->view.SetBytes(text);
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

void TMemo::LoadText(TextBuffer&& text)
{
    // Identical bytes leave the view untouched.
    if (!impl_->view.Text().SameBytes(text))
        impl_->view.SetText(std::move(text));
}

void TStrings::BeginUpdate()
{
    if (memo_.impl_->updateDepth++ == 0)
        memo_.impl_->view.viewport()->setUpdatesEnabled(false);
}

void TStrings::EndUpdate()
{
    // The outermost EndUpdate turns painting back on and repaints the viewport once.
    if (--memo_.impl_->updateDepth == 0) {
        memo_.impl_->view.viewport()->setUpdatesEnabled(true);
        memo_.impl_->view.viewport()->update();
    }
}

void TMemo::SetAlignClient(bool fill)
{
    // Filling works only when the view's parent is a main window; passing false changes nothing.
    auto* window = qobject_cast<QMainWindow*>(impl_->view.parentWidget());
    if (fill && window)
        window->setCentralWidget(&impl_->view);
}

void TMemo::SetFont(const TFontDesign& font)
{
    font_ = font;
    // Scaled like the owner form's layout; an owner that is not a form gets the scale 1.0.
    impl_->view.setFont(qt::MakeFont(font_, qt::DesignScale(dynamic_cast<TForm*>(Owner()))));
}

void TMemo::SetScrollBars(TScrollStyle style)
{
    // Both styles turn on both bars; any other style turns them off.
    impl_->view.SetScrollBars(style == TScrollStyle::ssHorizontal || style == TScrollStyle::ssBoth,
                              style == TScrollStyle::ssVertical || style == TScrollStyle::ssBoth);
}

void TMemo::SetTextOffset(int32_t x, int32_t y) { impl_->view.Editor().SetShift(x, y); }

}  // namespace kestrane
