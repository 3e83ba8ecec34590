// The page's custom scheme: answers each request of the web view from the
// embedded asset table, every document with its content security policy.
#pragma once

#include <webkit2/webkit2.h>

namespace hw::dashboard {

// The handler registered for the page's scheme on the web context.
void serve_page_request(WebKitURISchemeRequest* request, gpointer unused);

}  // namespace hw::dashboard
