/*
 * Menu items form a tree in which each item keeps raw pointers to its children and to its parent.
 * Add links both ways, and the destructor unlinks both ways, dropping the item from its parent's
 * list and leaving its children without a parent. ShownCaption picks access keys over all sibling
 * captions together.
 */
#include "layer/Menus.hpp"

#include <algorithm>

#include "core/AccessKeys.hpp"
#include "layer/CodePage.hpp"

namespace kestrane {

TMenuItem::TMenuItem(TComponent* AOwner) : TDescribedComponent(AOwner) {}

TMenuItem::~TMenuItem()
{
    for (TMenuItem* child : items_)
        child->parent_ = nullptr;
    if (parent_) {
        auto& siblings = parent_->items_;
        siblings.erase(std::find(siblings.begin(), siblings.end(), this));
    }
}

void TMenuItem::SetCaption(std::string caption) { caption_ = std::move(caption); }

void TMenuItem::Add(TMenuItem* item)
{
    item->parent_ = this;
    items_.push_back(item);
}

std::string TMenuItem::ShownCaption() const
{
    if (!parent_)
        return WithAccessKeys({caption_}, os::CodePageLeadBytes()).front();
    std::vector<std::string> captions;
    for (const TMenuItem* sibling : parent_->items_)
        captions.push_back(sibling->caption_);
    // The item's own position among its siblings selects its caption from the jointly computed
    // list.
    const auto me = std::find(parent_->items_.begin(), parent_->items_.end(), this) - parent_->items_.begin();
    return WithAccessKeys(captions, os::CodePageLeadBytes())[static_cast<std::size_t>(me)];
}

void TMenuItem::Click()
{
    if (onClick_)
        onClick_(this);
}

TMainMenu::TMainMenu(TComponent* AOwner) : TDescribedComponent(AOwner) {}
TMainMenu::~TMainMenu() = default;

}  // namespace kestrane
