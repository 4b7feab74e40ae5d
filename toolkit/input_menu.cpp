// The input's context menu: cut, copy and paste, offered as the view and the selection allow,
// with the focus given back to the input after a choice. Event thread only.

#include "toolkit/input.h"
#include "toolkit/locale_selector.h"
#include "toolkit/menu.h"
#include "toolkit/window.h"

namespace lyr
{

void input::build_menu()
{
    menu_ = std::make_shared<menu>("menu", theme_);
    const auto item = [this](std::int32_t id, std::string_view text, std::string_view hotkey) {
        menu_item i;
        i.id = id;
        i.text = locale("input", text);
        i.hotkey = hotkey;
        i.click = [this, id](int) { context_action(id); };
        return i;
    };
    menu_->set_items({item(cut_item, "cut", "Ctrl+X"), item(copy_item, "copy", "Ctrl+C"),
                      item(paste_item, "paste", "Ctrl+V")});
}

void input::attach_menu(window& parent)
{
    if (menu_)
        parent.add_control(menu_, {0, 0, 0, 0});
}

void input::detach_menu(window& parent)
{
    if (menu_)
        parent.remove_control(menu_);
}

void input::hide_menu()
{
    if (menu_)
        menu_->hide();
}

void input::show_context_menu(std::int32_t x, std::int32_t y)
{
    if (!menu_)
        return;
    const bool empty = select_start_ == select_end_;
    const auto update = [this](std::int32_t id, bool disabled) {
        for (menu_item i : menu_->items())
            if (i.id == id)
            {
                i.state = disabled ? menu_item_state::disabled : menu_item_state::normal;
                menu_->update_item(i);
            }
    };
    update(cut_item, empty || view_ == input_view::read_only || view_ == input_view::password);
    update(copy_item, empty || view_ == input_view::password);
    update(paste_item, view_ == input_view::read_only);
    // Opening the menu moves the focus to its list; the selection must survive that, or cut
    // and copy would find nothing to act on.
    menu_opening_ = true;
    // The menu keeps its anchor; an owning pointer back to the input that owns the menu would
    // keep both alive for ever. The input outlives the menu's place in the window (it removes
    // the menu when it leaves), so a non-owning pointer is enough.
    menu_->show_on_control(std::shared_ptr<i_control>(std::shared_ptr<i_control>(), this), 0, x, y);
    menu_opening_ = false;
}

void input::context_action(std::int32_t id)
{
    switch (id)
    {
    case cut_item:
        if (select_start_ != select_end_ && view_ != input_view::read_only)
        {
            buffer_copy();
            clear_selected_text();
            redraw();
            changed();
        }
        break;
    case copy_item: buffer_copy(); break;
    case paste_item: buffer_paste(); break;
    default: break;
    }
    if (const auto w = parent_.lock())
        w->set_focused(shared_from_this());
}

} // namespace lyr
