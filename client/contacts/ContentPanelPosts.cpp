// The chat pane's message list: each message measured once into a post (its wrapped lines
// and the size of its bubble), the list's item heights from the posts, and the drawing of one
// item as a bubble with author, quote, text, time and delivery status.
//
// Items count from the oldest loaded message: item i shows page[n - 1 - i] of the store's
// page (newest first, n messages), so the newest message is the last item. A post is found by
// its message's guid through an index, so neither a height question nor a drawing walks the
// posts, and a message that lands between others keeps its own post.

#include "client/contacts/ContentPanel.h"

#include "app/HumanTime.h"
#include "app/config.h"
#include "client/contacts/MessageText.h"
#include "toolkit/locale_selector.h"
#include "toolkit/theme_selector.h"

#include <algorithm>
#include <mutex>

namespace Client
{

namespace
{

constexpr int kItemGap = 10;
// The space left between two bubbles: drawn over the whole item, one bubble would touch the
// next and a run of one person's messages would read as one.
constexpr int kBubbleGap = 6;
// The most lines one message occupies in the list; its last line then says "…". A message of
// 300 000 line feeds would otherwise keep and draw 300 001 lines (Copy still takes the whole
// text from the store).
constexpr std::size_t kMaxPostLines = 150;

// `text` without what lies past its `lines`-th line feed.
std::string_view FirstLines(std::string_view text, std::size_t lines)
{
    std::size_t at = 0;
    for (std::size_t n = 0; n < lines; ++n)
    {
        at = text.find('\n', at);
        if (at == std::string_view::npos)
            return text;
        ++at;
    }
    return text.substr(0, at);
}

// Cuts wrapped lines to the cap, the last one saying that more follows.
void CapLines(std::vector<std::string>& lines, bool cut)
{
    if (lines.size() >= kMaxPostLines)
    {
        lines.resize(kMaxPostLines - 1);
        cut = true;
    }
    if (cut)
        lines.emplace_back("…");
}

} // namespace

FormattedPost* ContentPanel::FindPost(const std::string& guid)
{
    const auto it = post_index_.find(guid);
    return it == post_index_.end() ? nullptr : &posts_[it->second];
}

void ContentPanel::DropPosts()
{
    posts_.clear();
    post_index_.clear();
}

void ContentPanel::FormatPost(std::string_view text, FormattedPost& post)
{
    if (!measuring_surface_)
        return;
    lyr::graphic& surface = *measuring_surface_;
    // A list not laid out yet has no width to wrap at; the pane's configured width stands in.
    int list_width = message_list_->position().width();
    if (list_width <= 0)
        list_width = lyr::config::get_int("ContentPanel", "Width", 300);
    int width = (list_width * 3) / 4;
    int reply_width = width - 10;
    // A line keeps the word that makes it too wide: in a narrow pane (beside a call) that word
    // can run past the bubble, whose text has the list less 30 pixels. Such a text is wrapped
    // again with the limit lowered by what ran over, until it fits or a single word is left.
    const int room = list_width - 30;
    const auto split = [&](std::string_view words, std::vector<std::string>& lines, int& limit) {
        int wanted = limit;
        // A few passes at most: a word wider than the room alone stays as wide as it is.
        for (int pass = 0;; ++pass)
        {
            lines.clear();
            limit = wanted;
            SplitLines(words, lines, limit, post.line_height, surface, kMaxPostLines);
            if (limit <= room || wanted <= 1 || pass == 4)
                return;
            wanted = std::max(1, wanted - (limit - room));
        }
    };

    std::string shown;
    std::string quoted;
    ParseMessageJSON(text, shown, &post.reply_author, &quoted);
    if (!quoted.empty())
    {
        const std::string_view part = FirstLines(quoted, kMaxPostLines);
        split(part, post.reply_lines, reply_width);
        CapLines(post.reply_lines, part.size() < quoted.size());
    }
    const std::string_view part = FirstLines(shown, kMaxPostLines);
    split(part, post.text_lines, width);
    CapLines(post.text_lines, part.size() < shown.size());
    if (!quoted.empty() && width <= reply_width + 9)
        width = reply_width + 10;

    const lyr::font time_font = lyr::theme_font("content_box", "time_font");
    const lyr::rect time = lyr::measure_text(Common::toHumanTime(post.dt, lyr::get_locale()), time_font, &surface);
    const int lh = post.line_height;
    const int lines = static_cast<int>(post.text_lines.size());
    const int reply_lines = static_cast<int>(post.reply_lines.size());
    const int height = (post.author.empty() ? 0 : 2 * lh) + lines * lh +
                       (reply_lines != 0 ? reply_lines * lh + 2 * lh : 0) + 15 + time.height();
    post.size = {0, 0, std::max(width, time.width() + status_icon_width_ + 10), height};
}

void ContentPanel::ListItemHeightCallback(int item, int& height)
{
    if (item < 0 || !measuring_surface_)
        return;
    std::lock_guard lock(store_.Mutex());
    const auto& page = store_.GetMessages();
    const int n = static_cast<int>(page.size());
    if (item >= n)
        return;
    const Proto::Message& m = page[static_cast<std::size_t>(n - 1 - item)];
    if (FormattedPost* post = FindPost(m.guid))
    {
        post->item = item;
        height = post->size.height() + kItemGap;
        return;
    }
    FormattedPost post;
    post.item = item;
    post.type = static_cast<int32_t>(m.type);
    post.dt = m.dt;
    if (m.type == Proto::MessageType::Text && !open_conference_tag_.empty() &&
        m.author_id != controller_.GetMyClientId())
        post.author = m.author_name;
    FormatPost(m.text, post);
    ++measured_count_;
    height = post.size.height() + kItemGap;
    post_index_[m.guid] = posts_.size();
    posts_.push_back(std::move(post));
}

void ContentPanel::DrawListItem(lyr::graphic& surface, int item, lyr::rect at, lyr::list::item_state)
{
    if (item < 0 || !measuring_surface_)
        return;
    std::lock_guard lock(store_.Mutex());
    const auto& page = store_.GetMessages();
    const int n = static_cast<int>(page.size());
    if (item >= n)
        return;
    const Proto::Message& m = page[static_cast<std::size_t>(n - 1 - item)];
    const int64_t me = controller_.GetMyClientId();
    const bool own = me != 0 && m.author_id == me;
    FormattedPost* post = FindPost(m.guid);
    if (post == nullptr)
        return;
    post->item = item;

    const int pw = post->size.width();
    const int W = at.right - at.left;
    const int y0 = at.top;
    const int y1 = at.bottom - kBubbleGap;
    const int lh = post->line_height;
    // A line keeps the word that makes it too wide, so a post can be wider than the wrapping
    // width; its bubble stays inside the list, where the time and the status remain seen.
    const int left = at.left + (own ? std::max(W - pw - 30, 10) : 10);
    const int right = at.left + (own ? W - 10 : std::min(pw + 40, W - 10));
    const unsigned long bubble = lyr::theme_color("content_box", own ? "my_message" : "someone_message");
    surface.draw_rect({left, y0, right, y1}, bubble, bubble, 1, 8);

    const lyr::font author_font = lyr::theme_font("author_text", "font");
    const unsigned long author_color = lyr::theme_color("author_text", "color");
    const lyr::font message_font = lyr::theme_font("content_box", "message_font");
    const unsigned long text_color = lyr::theme_color("content_box", "text");
    // Only the lines inside the list's visible height are drawn: a bubble may be far taller
    // than the list, and a paint of its visible part must not walk all of its lines.
    const int visible_bottom = message_list_->position().height();
    const auto shown = [&](int y) { return y + lh > 0 && y < visible_bottom; };
    int k = 0;
    int j = 1;
    if (!post->author.empty())
    {
        surface.draw_text({left + 5, y0 + 5, right - 5, y1}, post->author, author_color, author_font);
        k = 2;
        j = 3;
    }
    if (!post->reply_lines.empty())
    {
        surface.draw_text({left + 15, y0 + 5 + k * lh, right - 5, y1}, post->reply_author, author_color, author_font);
        for (const auto& line : post->reply_lines)
        {
            if (shown(y0 + 10 + j * lh))
                surface.draw_text({left + 15, y0 + 10 + j * lh, right - 5, y1}, line, text_color, message_font);
            ++j;
        }
        const int bar_top = y0 + 5 + (post->author.empty() ? 0 : 2 * lh);
        surface.draw_line({left + 5, bar_top, left + 5, y0 + 10 + j * lh}, author_color, 2);
        k = j + 1;
    }
    // The first line in view found by arithmetic, not by walking the lines above it.
    const int text_top = y0 + 5 + k * lh;
    const auto count = static_cast<int>(post->text_lines.size());
    const int first = lh > 0 && text_top < 0 ? std::min(count, -text_top / lh) : 0;
    for (int i = first; i < count; ++i)
    {
        const int y = text_top + i * lh;
        if (y >= visible_bottom)
            break;
        if (shown(y))
            surface.draw_text({left + 5, y, right - 5, y1}, post->text_lines[static_cast<std::size_t>(i)], text_color,
                              message_font);
    }

    const std::string time = Common::toHumanTime(m.dt, lyr::get_locale());
    const lyr::font time_font = lyr::theme_font("content_box", "time_font");
    const lyr::rect size = lyr::measure_text(time, time_font, measuring_surface_.get());
    const int shift = own ? status_icon_width_ + 5 : 0;
    const int x = right - 5 - size.width() - shift;
    surface.draw_text({x, y1 - 5 - size.height(), right - shift, y1}, time,
                      lyr::theme_color("content_box", "time"), time_font);

    if (own)
    {
        const auto status = static_cast<int32_t>(m.status);
        const std::size_t index = status >= 1 && status <= 4 ? static_cast<std::size_t>(status - 1) : 0;
        const int icon = status_icon_width_;
        const lyr::rect place{right - 10 - icon, y1 - icon - 5, right - 10, y1 - 5};
        status_images_[index]->set_position(place);
        status_images_[index]->draw(surface, place);
    }
}

} // namespace Client
