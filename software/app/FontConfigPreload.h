// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <thread>

// Loads the system's font configuration and font list (fontconfig, where the toolkit uses it) on a
// thread of its own while the application object is built. The first font the program registers would
// otherwise wait for it in the main thread: parsing the configuration files takes milliseconds. Does
// nothing where there is no fontconfig.
class FontConfigPreload
{
public:
    FontConfigPreload();
    ~FontConfigPreload();
    FontConfigPreload(const FontConfigPreload&) = delete;
    FontConfigPreload& operator=(const FontConfigPreload&) = delete;

    // Returns once the configuration is loaded; before the first font is used, so that the toolkit
    // does not load it a second time beside this one.
    void wait();

private:
    void* m_library = nullptr;
    std::thread m_thread;
};
