/*
 * Builds a form and its components from a parsed description. TForm::LoadDescription applies the
 * form's own settings, then CreateChildren walks the description tree depth first: it creates each
 * child, names it, binds it to a field and applies its settings. Each setting goes through
 * DescriptionRules::ApplySetting, which finds the row for the class and setting in kRules, checks
 * the value's alternative against the row's Kind and runs the row's handler if there is one. The
 * form's Menu setting is only recorded at first, and is resolved once every component exists. An
 * unknown class or setting, or an invalid value, throws EReadError.
 */
#include <algorithm>
#include <limits>
#include <string_view>

#include "layer/CodePage.hpp"
#include "layer/Dialogs.hpp"
#include "layer/ExtCtrls.hpp"
#include "layer/Forms.hpp"
#include "layer/Menus.hpp"
#include "layer/StdCtrls.hpp"

namespace kestrane {

// The one place a form description is interpreted: which settings each class takes, of which type,
// and what each one does. Backends see only the neutral values the rules hand them.
struct DescriptionRules {
    // The alternatives of PropertyValue, in their order.
    enum class Kind { Integer, Boolean, Text, Symbol, Symbols };
    using Apply = void (*)(TDescribedComponent&, const PropertySetting&, DescriptionBinder&);

    // ApplySetting takes the first row whose class name and setting both match, so a duplicate row
    // further down would never be reached.
    struct Rule {
        std::string_view className;
        std::string_view setting;
        // Compared by number with the index of the value's PropertyValue alternative, so the
        // enumerators must stay in the variant's order. For example, Kind::Text is 2 and matches
        // only a value holding the third alternative.
        Kind kind;
        Apply apply;  // null: taken, but without effect while the program runs
    };

    static void ApplySetting(TDescribedComponent& c, const PropertySetting& s, DescriptionBinder& binder);

private:
    // Names the setting, and for a symbol value adds the symbol, so Position set to poCenter reads
    // "Position = poCenter".
    [[noreturn]] static void Invalid(const PropertySetting& s)
    {
        std::string what = s.name;
        if (const auto* symbol = std::get_if<Ident>(&s.value))
            what += " = " + symbol->name;
        throw EReadError(ProgramText(Msg::PropertyValueInvalid, what));
    }

    // Only called after ApplySetting has matched the value to Kind::Integer, so std::get cannot
    // fail here. A value such as 3000000000 lies above 2147483647 and is rejected rather than
    // truncated.
    static int32_t Int32(const PropertySetting& s)
    {
        const int64_t v = std::get<int64_t>(s.value);
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
            Invalid(s);
        return static_cast<int32_t>(v);
    }

    // The index of the setting's symbol among `allowed`.
    static std::size_t Choice(const PropertySetting& s, std::initializer_list<std::string_view> allowed)
    {
        const std::string& name = std::get<Ident>(s.value).name;
        // The position in the list is the result. With {"poDesigned", "poDefault"}, poDefault
        // gives 1, and any symbol not in the list throws.
        const auto it = std::find(allowed.begin(), allowed.end(), name);
        if (it == allowed.end())
            Invalid(s);
        return static_cast<std::size_t>(it - allowed.begin());
    }

    // An unchecked cast: it is called only from TForm rows, or from EditFont when the component is
    // not a TMemo.
    static TForm& Form(TDescribedComponent& c) { return static_cast<TForm&>(c); }

    // A font setting edits the form's design font, or the text area's own font.
    template <class Edit>
    static void EditFont(TDescribedComponent& c, Edit edit)
    {
        // Font rows exist only for TForm and TMemo, so anything that is not a memo here is the
        // form.
        if (auto* memo = dynamic_cast<TMemo*>(&c)) {
            // The memo's font is edited on a local copy, which is then handed back through
            // SetFont.
            TFontDesign font = memo->Font();
            edit(font);
            memo->SetFont(font);
        } else {
            edit(Form(c).design_.font);
        }
    }

    static void FontName(TDescribedComponent& c, const PropertySetting& s, DescriptionBinder&)
    {
        EditFont(c, [&](TFontDesign& f) { f.name = std::get<std::string>(s.value); });
    }
    static void FontHeight(TDescribedComponent& c, const PropertySetting& s, DescriptionBinder&)
    {
        const int32_t h = Int32(s);
        EditFont(c, [&](TFontDesign& f) { f.height = h; });
    }
    static void FontCharset(TDescribedComponent& c, const PropertySetting& s, DescriptionBinder&)
    {
        EditFont(c, [&](TFontDesign& f) { f.charset = std::get<Ident>(s.value).name; });
    }
    static void FontStyle(TDescribedComponent& c, const PropertySetting& s, DescriptionBinder&)
    {
        // All names are checked before the font is touched, so one unknown style rejects the whole
        // setting. Each of the four flags is then overwritten, so a flag not named takes the value
        // a default TFontDesign holds.
        TFontDesign styles;
        for (const std::string& name : std::get<IdentSet>(s.value).names) {
            if (name == "fsBold")
                styles.bold = true;
            else if (name == "fsItalic")
                styles.italic = true;
            else if (name == "fsUnderline")
                styles.underline = true;
            else if (name == "fsStrikeOut")
                styles.strikeOut = true;
            else
                Invalid(s);
        }
        // Only the four style flags are copied; the name, height and charset stay as earlier
        // settings left them.
        EditFont(c, [&](TFontDesign& f) {
            f.bold = styles.bold;
            f.italic = styles.italic;
            f.underline = styles.underline;
            f.strikeOut = styles.strikeOut;
        });
    }

    // One instance per edge: FormBound<&TBounds::width> writes design_.bounds.width.
    template <int32_t TBounds::*Edge>
    static void FormBound(TDescribedComponent& c, const PropertySetting& s, DescriptionBinder&)
    {
        Form(c).design_.bounds.*Edge = Int32(s);
    }

    static const Rule kRules[];
};

// Settings without effect say why in a comment on their row.
const DescriptionRules::Rule DescriptionRules::kRules[] = {
    {"TForm", "Left", Kind::Integer, &FormBound<&TBounds::left>},
    {"TForm", "Top", Kind::Integer, &FormBound<&TBounds::top>},
    {"TForm", "Width", Kind::Integer, &FormBound<&TBounds::width>},
    {"TForm", "Height", Kind::Integer, &FormBound<&TBounds::height>},
    {"TForm", "Caption", Kind::Text,
     [](TDescribedComponent& c, const PropertySetting& s, DescriptionBinder&) {
         // The description's text is UTF-8; FromUtf8 converts it to the system code page before it
         // becomes the caption.
         Form(c).SetCaption(os::FromUtf8(std::get<std::string>(s.value)));
     }},
    {"TForm", "Color", Kind::Symbol, nullptr},  // the text area covers the client area
    {"TForm", "Font.Charset", Kind::Symbol, &FontCharset},
    {"TForm", "Font.Color", Kind::Symbol, nullptr},  // text is drawn in the window text colour
    {"TForm", "Font.Height", Kind::Integer, &FontHeight},
    {"TForm", "Font.Name", Kind::Text, &FontName},
    {"TForm", "Font.Style", Kind::Symbols, &FontStyle},
    {"TForm", "Menu", Kind::Symbol,
     [](TDescribedComponent& c, const PropertySetting& s, DescriptionBinder&) {
         // Only the name is kept. The menu component is created after the form's own settings are
         // applied, so LoadDescription looks it up later.
         Form(c).pendingMenu_ = std::get<Ident>(s.value).name;
     }},
    {"TForm", "OldCreateOrder", Kind::Boolean, nullptr},  // no creation events are handled
    {"TForm", "Position", Kind::Symbol,
     [](TDescribedComponent& c, const PropertySetting& s, DescriptionBinder&) {
         // poDesigned gives false and poDefault gives true; any other position throws.
         Form(c).design_.defaultPosition = Choice(s, {"poDesigned", "poDefault"}) == 1;
     }},
    {"TForm", "PixelsPerInch", Kind::Integer,
     [](TDescribedComponent& c, const PropertySetting& s, DescriptionBinder&) {
         Form(c).design_.pixelsPerInch = Int32(s);
     }},
    {"TForm", "TextHeight", Kind::Integer,
     [](TDescribedComponent& c, const PropertySetting& s, DescriptionBinder&) {
         Form(c).design_.textHeight = Int32(s);
     }},

    {"TMemo", "Left", Kind::Integer, nullptr},  // stored bounds: alignment to the client area replaces them
    {"TMemo", "Top", Kind::Integer, nullptr},
    {"TMemo", "Width", Kind::Integer, nullptr},
    {"TMemo", "Height", Kind::Integer, nullptr},
    {"TMemo", "Align", Kind::Symbol,
     [](TDescribedComponent& c, const PropertySetting& s, DescriptionBinder&) {
         // Only alNone and alClient are accepted; alClient turns client alignment on.
         static_cast<TMemo&>(c).SetAlignClient(Choice(s, {"alNone", "alClient"}) == 1);
     }},
    {"TMemo", "Font.Charset", Kind::Symbol, &FontCharset},
    {"TMemo", "Font.Color", Kind::Symbol, nullptr},  // text is drawn in the window text colour
    {"TMemo", "Font.Height", Kind::Integer, &FontHeight},
    {"TMemo", "Font.Name", Kind::Text, &FontName},
    {"TMemo", "Font.Style", Kind::Symbols, &FontStyle},
    {"TMemo", "ParentFont", Kind::Boolean, nullptr},  // the text area's font is always its own
    {"TMemo", "ScrollBars", Kind::Symbol,
     [](TDescribedComponent& c, const PropertySetting& s, DescriptionBinder&) {
         // The index is cast straight to TScrollStyle, so this list must follow that enumeration's
         // order, from ssNone as 0 to ssBoth as 3.
         static_cast<TMemo&>(c).SetScrollBars(
             static_cast<TScrollStyle>(Choice(s, {"ssNone", "ssHorizontal", "ssVertical", "ssBoth"})));
     }},
    {"TMemo", "TabOrder", Kind::Integer, nullptr},  // the window's only control

    {"TTimer", "Interval", Kind::Integer,
     [](TDescribedComponent& c, const PropertySetting& s, DescriptionBinder&) {
         // Read as 64 bits rather than through Int32 because the allowed range is 0 to 4294967295.
         // For example, 4294967295 is accepted, while -1 and 4294967296 are rejected.
         const int64_t ms = std::get<int64_t>(s.value);
         if (ms < 0 || ms > std::numeric_limits<uint32_t>::max())
             Invalid(s);
         static_cast<TTimer&>(c).SetInterval(static_cast<uint32_t>(ms));
     }},
    {"TTimer", "Enabled", Kind::Boolean,
     [](TDescribedComponent& c, const PropertySetting& s, DescriptionBinder&) {
         static_cast<TTimer&>(c).SetEnabled(std::get<bool>(s.value));
     }},
    {"TTimer", "OnTimer", Kind::Symbol,
     [](TDescribedComponent& c, const PropertySetting& s, DescriptionBinder& binder) {
         // The handler is looked up by its name through the binder when the setting is applied.
         static_cast<TTimer&>(c).SetOnTimer(binder.FindMethod(std::get<Ident>(s.value).name));
     }},
    {"TTimer", "Left", Kind::Integer, nullptr},  // designer positions of components without a window
    {"TTimer", "Top", Kind::Integer, nullptr},

    {"TMainMenu", "Left", Kind::Integer, nullptr},
    {"TMainMenu", "Top", Kind::Integer, nullptr},

    {"TMenuItem", "Caption", Kind::Text,
     [](TDescribedComponent& c, const PropertySetting& s, DescriptionBinder&) {
         static_cast<TMenuItem&>(c).SetCaption(os::FromUtf8(std::get<std::string>(s.value)));
     }},
    {"TMenuItem", "OnClick", Kind::Symbol,
     [](TDescribedComponent& c, const PropertySetting& s, DescriptionBinder& binder) {
         static_cast<TMenuItem&>(c).SetOnClick(binder.FindMethod(std::get<Ident>(s.value).name));
     }},

    {"TOpenDialog", "Left", Kind::Integer, nullptr},
    {"TOpenDialog", "Top", Kind::Integer, nullptr},
    {"TSaveDialog", "Left", Kind::Integer, nullptr},
    {"TSaveDialog", "Top", Kind::Integer, nullptr},
};

void DescriptionRules::ApplySetting(TDescribedComponent& c, const PropertySetting& s, DescriptionBinder& binder)
{
    // The live object's class name picks the rows, so a component sees only the rows written for
    // its own class.
    const std::string_view className = c.ClassName();
    const auto rule = std::find_if(std::begin(kRules), std::end(kRules), [&](const Rule& r) {
        return r.className == className && r.setting == s.name;
    });
    // An unknown class and setting pair stops the load.
    if (rule == std::end(kRules))
        throw EReadError(ProgramText(Msg::PropertyNotFound, s.name));
    // For example, Left = 'abc' carries a text value (index 2) where the row wants Kind::Integer
    // (0), so it is rejected.
    if (static_cast<std::size_t>(rule->kind) != s.value.index())
        Invalid(s);
    // A row without a handler accepts the setting and does nothing with it.
    if (rule->apply)
        rule->apply(c, s, binder);
}

namespace {

// The form owns every component created here. The parent matters only for menu items, which must
// sit under a TMainMenu (they go into its Items) or under another TMenuItem; otherwise the load
// fails.
TDescribedComponent* CreateComponent(const std::string& className, TForm* form, TComponent* parent)
{
    if (className == "TMemo")
        return new TMemo(form, form);
    if (className == "TTimer")
        return new TTimer(form);
    if (className == "TMainMenu")
        return new TMainMenu(form);
    if (className == "TOpenDialog")
        return new TOpenDialog(form);
    if (className == "TSaveDialog")
        return new TSaveDialog(form);
    if (className == "TMenuItem") {
        TMenuItem* into = nullptr;
        if (auto* menu = dynamic_cast<TMainMenu*>(parent))
            into = menu->Items();
        else
            into = dynamic_cast<TMenuItem*>(parent);
        if (!into)
            throw EReadError(ProgramText(Msg::MenuItemOutsideMenu));
        auto* item = new TMenuItem(form);
        into->Add(item);
        return item;
    }
    throw EReadError(ProgramText(Msg::ClassNotFound, className));
}

// Each child is named and bound before its settings are applied. Its own children are created only
// after that, with the child as their parent, so a menu item finds the menu or item above it.
void CreateChildren(TForm* form, const ComponentDescription& description, TComponent* parent,
                    DescriptionBinder& binder)
{
    for (const ComponentDescription& child : description.children) {
        TDescribedComponent* c = CreateComponent(child.className, form, parent);
        c->SetName(child.name);
        binder.BindField(child.name, c);
        for (const PropertySetting& s : child.settings)
            DescriptionRules::ApplySetting(*c, s, binder);
        CreateChildren(form, child, c, binder);
    }
}

}  // namespace

void TForm::LoadDescription(const ComponentDescription& description, DescriptionBinder& binder)
{
    SetName(description.name);
    for (const PropertySetting& s : description.settings)
        DescriptionRules::ApplySetting(*this, s, binder);
    // Children are created after the form's settings, which is why the Menu setting was deferred.
    CreateChildren(this, description, this, binder);
    // References to components are resolved once every component exists.
    if (!pendingMenu_.empty()) {
        // The name must find a component and that component must be a TMainMenu; otherwise the
        // Menu setting is reported as invalid.
        auto* menu = dynamic_cast<TMainMenu*>(FindComponent(pendingMenu_));
        if (!menu)
            throw EReadError(ProgramText(Msg::PropertyValueInvalid, "Menu = " + pendingMenu_));
        SetMenu(menu);
        // Cleared so that a later load does not resolve the same name again.
        pendingMenu_.clear();
    }
    // The window is created only once every setting and component is in place, and it stays
    // hidden.
    CreateWindowHidden();
}

}  // namespace kestrane
