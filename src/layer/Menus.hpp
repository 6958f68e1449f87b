/*
 * Declares the menu components: each TMenuItem holds a caption, a click handler and a list of
 * child items, and TMainMenu keeps one root item, reached through Items, whose children are the
 * menu's entries.
 */
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "layer/Forms.hpp"

namespace kestrane {

class TMenuItem : public TDescribedComponent {
public:
    explicit TMenuItem(TComponent* AOwner);
    ~TMenuItem() override;

    const std::string& Caption() const { return caption_; }
    void SetCaption(std::string caption);  // code-page bytes
    const TNotifyEvent& OnClick() const { return onClick_; }
    void SetOnClick(TNotifyEvent handler) { onClick_ = std::move(handler); }

    void Add(TMenuItem* item);
    int Count() const { return static_cast<int>(items_.size()); }
    // Indexing goes through vector::at, so an index outside 0 to Count() - 1 throws
    // std::out_of_range; with Count() at 3, Items(3) throws.
    TMenuItem* Items(int index) const { return items_.at(static_cast<std::size_t>(index)); }
    TMenuItem* Parent() const { return parent_; }

    // The caption as shown, with its access key marked by '&'.
    std::string ShownCaption() const;
    void Click();

    const char* ClassName() const override { return "TMenuItem"; }

private:
    std::string caption_;
    TNotifyEvent onClick_;
    std::vector<TMenuItem*> items_;
    TMenuItem* parent_ = nullptr;
};

class TMainMenu : public TDescribedComponent {
public:
    explicit TMainMenu(TComponent* AOwner);
    ~TMainMenu() override;

    TMenuItem* Items() { return &root_; }
    const char* ClassName() const override { return "TMainMenu"; }

private:
    // The root has no owner and lives inside the menu object, so the pointer Items returns stays
    // valid as long as the menu does.
    TMenuItem root_{nullptr};
};

}  // namespace kestrane
