#pragma once

#include "web/WebResponse.h"

class WebApi;
class WebGuard;
struct WebRequest;

// Every request of the web server goes through handle(): a parsed request in, the answer out,
// with no socket and no file system, so it can be driven from a test or a fuzzer. The guard
// decides first (size, rate, host, sign-in, origin and token); then the page's files, the
// sign-in and the API.
class WebHandler final {
public:
    // Both borrowed; api may be null (every API request is then refused as unavailable).
    WebHandler(WebGuard& guard, WebApi* api);

    WebResponse handle(const WebRequest& request);

private:
    WebResponse route(const WebRequest& request);

    WebGuard& guard_;
    WebApi* api_;
};
