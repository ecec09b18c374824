// GTK draws a combo box's entry and drop-down button with generous padding, which leaves the
// 111-pixel port box too little room for "Select Port". The box's own padding is narrowed for
// this window alone, by name; its size and font stay as they are.
#include "ControlStyle.h"

#include <gtk/gtk.h>
#include <wx/combobox.h>

namespace {

constexpr const char* kPortBoxName = "ostrum-port-box";
constexpr const char* kPortBoxStyle =
    "#ostrum-port-box entry { padding-left: 3px; padding-right: 1px; }"
    "#ostrum-port-box button { padding-left: 2px; padding-right: 2px; min-width: 0; }";

} // namespace

void FitPortBoxText(wxComboBox& portBox) {
    static GtkCssProvider* const provider = [] {
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, kPortBoxStyle, -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                                  GTK_STYLE_PROVIDER(css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return css;
    }();
    (void)provider;
    gtk_widget_set_name(portBox.GetHandle(), kPortBoxName);
}
