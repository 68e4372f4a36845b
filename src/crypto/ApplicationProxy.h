#pragma once

// Makes URL streams (GET streams opened without a proxy list of their own) use the proxy that
// the program configured through Qt's network settings: the application proxy, or the system's
// settings when the system configuration was asked for. A program that configures a proxy calls
// this at start-up; the others keep the environment's settings and need not load Qt's network
// library for it.
void useApplicationProxy();
