/*
 * Puts an error box on screen and forwards its closing to `after`, ignoring the result and
 * skipping an empty callable, which would throw.
 */
#include "client/settings/DialogMessage.h"

#include "toolkit/locale_selector.h"

namespace Client
{

void ShowError(lyr::message& box, std::string_view text, std::function<void()> after)
{
    box.show(text, lyr::locale("message", "title_error"), lyr::message_icon::alert,
             lyr::message_button::ok, [after = std::move(after)](lyr::message_result) {
                 if (after)
                     after();
             });
}

} // namespace Client
