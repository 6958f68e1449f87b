/*
 * TMemo keeps its settings in an Impl holding a win32 TextWindow. Setters record fill, scroll bars
 * and font, and pass them to the view only once it has a handle; CreateMemoWindow then makes the
 * window in the form and replays them. The form's focusChild and fillClient hooks are pointed at
 * the view, so the form gives it the keyboard and stretches it over its client area, and the
 * destructor takes them back while they still point at it. BeginUpdate and EndUpdate nest through
 * a counter that switches redrawing off and on.
 */
#include "layer/StdCtrls.hpp"

#include <stdexcept>

#include "layer/win32/FormWindow.hpp"
#include "layer/win32/TextWindow.hpp"

namespace kestrane {

// The text area's window is made once its form's window exists; what the description sets before
// that is kept here and given to it then.
struct TMemo::Impl {
    explicit Impl(TForm* parent) : form(parent) {}

    // CreateMemoWindow makes the window only for this form.
    TForm* form;
    win32::TextWindow view;
    bool fill = false;
    bool horizontal = false;
    bool vertical = false;
    // Nesting count of BeginUpdate; redrawing is off while it is above zero.
    int updateDepth = 0;
};

namespace win32 {

void CreateMemoWindow(TMemo& memo, TForm& form)
{
    TMemo::Impl& impl = memo.impl();
    // Returns for another form or an existing window, so a second call neither replaces the view
    // nor re-points the form's hooks.
    if (impl.form != &form || impl.view.Handle())
        return;
    impl.view.Create(form.impl().hwnd);
    impl.view.SetWordWrap(true);
    // Replays what the setters stored before the window existed; fill follows below.
    impl.view.SetScrollBars(impl.horizontal, impl.vertical);
    impl.view.SetFont(MakeFont(memo.Font(), DesignScale(&form)));
    // The window's only control: it takes the keyboard whenever the form does.
    form.impl().focusChild = impl.view.Handle();
    // The callback holds a reference to impl; the destructor clears it while the form's focus
    // child is still this view.
    if (impl.fill)
        form.impl().fillClient = [&impl](int width, int height) { impl.view.SetBounds(0, 0, width, height); };
}

}  // namespace win32

TMemo::TMemo(TComponent* AOwner, TForm* parent) : TDescribedComponent(AOwner), impl_(std::make_unique<Impl>(parent)) {}

TMemo::~TMemo()
{
    if (impl_->form && impl_->view.Handle()) {
        TForm::Impl& form = impl_->form->impl();
        // Only hooks that still point at this view are cleared, so another control's hooks stay in
        // place.
        if (form.focusChild == impl_->view.Handle()) {
            form.focusChild = nullptr;
            form.fillClient = nullptr;
        }
    }
}

std::string TMemo::GetText() const { return impl_->view.Bytes(); }

std::size_t TMemo::GetTextLen() const { return impl_->view.Size(); }

bool TMemo::SetTextBuf(std::string_view text)
{
    // Text stops at its first NUL: "ab\0cd" is stored as "ab".
    text = text.substr(0, text.find('\0'));
    // Text over kCapacity, or a length_error from the model, gives false.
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
    // Only different bytes replace the view's text.
    if (!impl_->view.Text().SameBytes(text))
        impl_->view.SetText(std::move(text));
}

void TStrings::BeginUpdate()
{
    // Only the outermost call switches drawing: two nested BeginUpdate calls take the depth 0→1→2,
    // and EndUpdate switches it back on only on reaching 0.
    if (memo_.impl_->updateDepth++ == 0)
        memo_.impl_->view.SetRedraw(false);
}

void TStrings::EndUpdate()
{
    if (--memo_.impl_->updateDepth == 0)
        memo_.impl_->view.SetRedraw(true);
}

void TMemo::SetAlignClient(bool fill)
{
    impl_->fill = fill;
    // Without a window only the flag is kept, for CreateMemoWindow to install. Any earlier
    // callback is dropped first, so turning fill off leaves none.
    if (impl_->form && impl_->view.Handle()) {
        impl_->form->impl().fillClient = nullptr;
        if (fill) {
            Impl& impl = *impl_;
            impl_->form->impl().fillClient = [&impl](int width, int height) { impl.view.SetBounds(0, 0, width, height); };
            // The callback runs only when the form resizes, so the view is fitted to the current
            // client area now.
            RECT client{};
            GetClientRect(impl_->form->impl().hwnd, &client);
            impl_->view.SetBounds(0, 0, client.right, client.bottom);
        }
    }
}

void TMemo::SetFont(const TFontDesign& font)
{
    font_ = font;
    // Without a window the font waits in font_ for CreateMemoWindow.
    if (impl_->view.Handle())
        impl_->view.SetFont(win32::MakeFont(font_, win32::DesignScale(impl_->form)));
}

void TMemo::SetScrollBars(TScrollStyle style)
{
    // ssBoth sets both flags; any other style than these three clears both.
    impl_->horizontal = style == TScrollStyle::ssHorizontal || style == TScrollStyle::ssBoth;
    impl_->vertical = style == TScrollStyle::ssVertical || style == TScrollStyle::ssBoth;
    if (impl_->view.Handle())
        impl_->view.SetScrollBars(impl_->horizontal, impl_->vertical);
}

void TMemo::SetTextOffset(int32_t x, int32_t y) { impl_->view.Editor().SetShift(x, y); }

}  // namespace kestrane
