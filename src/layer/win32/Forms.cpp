#include "layer/Forms.hpp"

#include "core/ErrorText.hpp"
#include "layer/CodePage.hpp"
#include "layer/win32/CodePageNames.hpp"
#include "layer/win32/FormWindow.hpp"

namespace kestrane {

namespace win32 {

namespace {

constexpr const char* kApplicationClass = "KestraneApplication";

HWND g_applicationWindow = nullptr;
int g_showCommand = ShowCommand::Normal;
// The program's own Terminate asked the loop to end: a quit message from anyone else is ignored.
bool g_quitAsked = false;

// UTF-16 of the program's UTF-8 texts.
std::wstring WideFromUtf8(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
    return text;
}

// A message as the user is to read it, whatever characters the code page lacks: one of the program's
// own texts, known by its code-page form, comes in the words it was written in, with its argument (a
// file name, a type) decoded from the code page's bytes; any other message is decoded as it stands.
// Where the code page lacks those words, their code-page form is "?"s: the text whose head and tail
// match the most bytes is taken.
std::wstring ShownText(const std::string& message)
{
    std::size_t bestMatched = 0;
    std::wstring best = FromCodePage(message);
    for (const char* format : Msg::All) {
        const std::string_view written = format;
        const std::size_t at = written.find("%s");
        const std::string_view writtenHead = written.substr(0, at);
        const std::string_view writtenTail = at == std::string_view::npos ? std::string_view() : written.substr(at + 2);
        const std::string head = os::FromUtf8(writtenHead);
        const std::string tail = os::FromUtf8(writtenTail);
        const std::size_t matched = head.size() + tail.size();
        if (matched <= bestMatched || message.size() < matched || !message.starts_with(head) ||
            !message.ends_with(tail))
            continue;
        // A text without an argument may be followed by details of its own (the type of a foreign
        // exception), in the code page.
        const std::string_view middle = std::string_view(message).substr(head.size(), message.size() - matched);
        bestMatched = matched;
        best = WideFromUtf8(writtenHead) + FromCodePage(middle) + WideFromUtf8(writtenTail);
    }
    return best;
}

}  // namespace

LRESULT CALLBACK HiddenWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE)
        return 0;
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

HWND ApplicationWindow() { return g_applicationWindow; }

void SetStartupShowCommand(int showCommand) { g_showCommand = showCommand; }

HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

HICON MainIcon()
{
    static const HICON icon = LoadIconA(Instance(), "MAINICON");
    return icon;
}

}  // namespace win32

TApplication::TApplication() : TComponent(nullptr)
{
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    // It handles nothing itself beyond refusing to be closed, so nothing of the program's runs in it.
    wc.lpfnWndProc = win32::HiddenWindowProc;
    wc.hInstance = win32::Instance();
    wc.hIcon = win32::MainIcon();
    wc.lpszClassName = win32::kApplicationClass;
    RegisterClassExA(&wc);
    // Hidden, without size: it stands for the program and owns its error boxes.
    win32::g_applicationWindow = CreateWindowExA(0, win32::kApplicationClass, "", WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                                 0, 0, 0, 0, nullptr, nullptr, win32::Instance(), nullptr);
}

TApplication::~TApplication()
{
    // Forms first: their windows are the application's.
    while (ComponentCount() > 0)
        delete Components(ComponentCount() - 1);
    if (win32::g_applicationWindow) {
        DestroyWindow(win32::g_applicationWindow);
        win32::g_applicationWindow = nullptr;
    }
}

void TApplication::Initialize() {}

namespace {
HCURSOR g_busyPrevious = nullptr;
int g_busyDepth = 0;
}  // namespace

BusyCursor::BusyCursor()
{
    HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    if (g_busyDepth++ == 0)
        g_busyPrevious = previous;
}

BusyCursor::~BusyCursor()
{
    if (--g_busyDepth == 0)
        SetCursor(g_busyPrevious);
}

void TApplication::SetTitle(std::string title)
{
    title_ = std::move(title);
    if (win32::g_applicationWindow)
        SetWindowTextA(win32::g_applicationWindow, title_.c_str());
}

void TApplication::Run() { Run(win32::g_showCommand); }

void TApplication::Run(int showCommand)
{
    if (!mainForm_)
        return;
    if (!ShowMainForm(showCommand))
        return;
    looping_ = true;
    MSG message;
    // Every window procedure of the program guards itself, so nothing is thrown out of a dispatch.
    // Characters are fetched as UTF-16: through the ANSI calls, one the code page lacks would reach
    // the text window as '?' before it could be typed.
    // A quit message the program did not post (another program can post one to any of its windows)
    // is dropped.
    win32::g_quitAsked = false;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == -1 || (got == 0 && win32::g_quitAsked))
            break;
        if (got == 0)
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    looping_ = false;
}

void TApplication::Terminate()
{
    if (looping_) {
        win32::g_quitAsked = true;
        PostQuitMessage(0);
    }
    else
        quitPosted_ = true;
}

void TApplication::CancelMouseCapture()
{
    EndMenu();
    ReleaseCapture();
}

void TApplication::ShowException(const Exception& e)
{
    const std::string& message = e.Message();
    // The "." rule reads the code page's bytes; the box shows the words as Unicode, so that a code
    // page without the program's Japanese does not make them "?"s.
    const bool dotted = ErrorBoxText(message, os::CodePageLeadBytes()).size() > message.size();
    const std::wstring text = win32::ShownText(message) + (dotted ? L"." : L"");
    const std::wstring caption = win32::FromCodePage(title_);
    // The box is owned by the hidden application window, which it alone would disable: the
    // program's other windows take no input meanwhile either.
    const win32::TaskWindowsDisabled modal;
    MessageBoxW(win32::ApplicationWindow(), text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

TForm::TForm(TComponent* AOwner) : TDescribedComponent(AOwner), impl_(std::make_unique<Impl>(*this)) {}

TForm::~TForm()
{
    if (Application && Application->mainForm_ == this)
        Application->mainForm_ = nullptr;
    // The owned components go first, while the window they live in still exists.
    while (ComponentCount() > 0)
        delete Components(ComponentCount() - 1);
}

int32_t TForm::Left() const { return impl_->hwnd ? impl_->Position().x : design_.bounds.left; }
int32_t TForm::Top() const { return impl_->hwnd ? impl_->Position().y : design_.bounds.top; }

void TForm::SetLeft(int32_t value)
{
    if (impl_->hwnd && value != Left())
        impl_->MoveTo({value, Top()});
}

void TForm::SetTop(int32_t value)
{
    if (impl_->hwnd && value != Top())
        impl_->MoveTo({Left(), value});
}

namespace {

SIZE FrameSize(HWND hwnd)
{
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    RECT r{};
    if (IsIconic(hwnd) && GetWindowPlacement(hwnd, &placement))
        r = placement.rcNormalPosition;
    else
        GetWindowRect(hwnd, &r);
    return {r.right - r.left, r.bottom - r.top};
}

}  // namespace

int32_t TForm::Width() const { return impl_->hwnd ? FrameSize(impl_->hwnd).cx : design_.bounds.width; }
int32_t TForm::Height() const { return impl_->hwnd ? FrameSize(impl_->hwnd).cy : design_.bounds.height; }

void TForm::SetWidth(int32_t value)
{
    if (impl_->hwnd)
        SetWindowPos(impl_->hwnd, nullptr, 0, 0, value, Height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::SetHeight(int32_t value)
{
    if (impl_->hwnd)
        SetWindowPos(impl_->hwnd, nullptr, 0, 0, Width(), value, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::SetCaption(std::string caption)
{
    caption_ = std::move(caption);
    if (impl_->hwnd)
        SetWindowTextA(impl_->hwnd, caption_.c_str());
}

void TForm::SetMenu(TMainMenu* menu)
{
    menu_ = menu;
    impl_->BuildMenuBar(menu);
}

TWindowState TForm::WindowState() const
{
    if (!impl_->hwnd || !IsWindowVisible(impl_->hwnd))
        return impl_->hiddenState;
    if (IsIconic(impl_->hwnd))
        return TWindowState::wsMinimized;
    if (IsZoomed(impl_->hwnd))
        return TWindowState::wsMaximized;
    return TWindowState::wsNormal;
}

namespace {

int ShowCommandFor(TWindowState state)
{
    switch (state) {
    case TWindowState::wsMinimized: return SW_SHOWMINNOACTIVE;
    case TWindowState::wsMaximized: return SW_SHOWMAXIMIZED;
    case TWindowState::wsNormal: break;
    }
    return SW_SHOWNORMAL;
}

}  // namespace

void TForm::SetWindowState(TWindowState state)
{
    // A hidden form takes the state when it is shown.
    if (!impl_->hwnd || !IsWindowVisible(impl_->hwnd))
        impl_->hiddenState = state;
    else
        ShowWindow(impl_->hwnd, ShowCommandFor(state));
}

bool TForm::Visible() const { return impl_->hwnd && IsWindowVisible(impl_->hwnd); }

void TForm::Show()
{
    if (!impl_->hwnd || IsWindowVisible(impl_->hwnd))
        return;
    ShowWindow(impl_->hwnd, ShowCommandFor(impl_->hiddenState));
    if (impl_->hiddenState != TWindowState::wsMinimized)
        UpdateWindow(impl_->hwnd);
}

void TForm::Hide()
{
    if (impl_->hwnd && IsWindowVisible(impl_->hwnd)) {
        impl_->hiddenState = WindowState();
        ShowWindow(impl_->hwnd, SW_HIDE);
    }
}

void TForm::Close()
{
    if (Application && Application->MainForm() == this)
        Application->Terminate();
    else
        Hide();
}

void TForm::CreateWindowHidden() { impl_->CreateHidden(); }

}  // namespace kestrane
