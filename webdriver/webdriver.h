#pragma once

// The W3C WebDriver client: sessions, elements, errors and the remote-end launcher.
#include "webdriver/error.h"
#include "webdriver/launcher.h"
#include "webdriver/registry.h"
#include "webdriver/response.h"
#include "webdriver/session.h"
#include "webdriver/transport.h"
