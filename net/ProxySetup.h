#pragma once

class THttpCli;
struct Settings;

// Gives a connection the proxy of the live settings, or none: all four members empty when the
// proxy is switched off, so a request after switching it off goes direct.
void applyProxySettings(THttpCli& http, const Settings& settings);

// The proxy as above, the certificate authorities a connection trusts besides the system's, and
// the program's transfer limits.
void applyConnectionSettings(THttpCli& http, const Settings& settings);

// Throws qvt::Error naming the stored port when the proxy is switched on and its port was
// refused at load: a request would otherwise reach a host the user never named.
void requireUsableProxy(const Settings& settings);
