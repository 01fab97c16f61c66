#pragma once
// The page scheme: serves the bundle on "vitre://localhost" to every webview of the process.
#include "config.h"

namespace glass::shell::gtk {

// Registers the scheme with the default web context as a local (and secure) scheme, so that
// pages of other origins can neither load nor frame its pages. `context` must outlive the process's
// webviews.
void register_page_scheme(const Context& context);

}  // namespace glass::shell::gtk
