// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FakeDfuUtil.h"
#include "dfu/ToolRunner.h"

// The stand-in in a temporary folder, with a tool runner of its own whose tool it is. For tests that
// link the tool runner.
class SelectedFakeDfuUtil : public FakeDfuUtil
{
public:
    SelectedFakeDfuUtil() { m_runner.setSettings(settings()); }
    SelectedFakeDfuUtil(const SelectedFakeDfuUtil&) = delete;
    SelectedFakeDfuUtil& operator=(const SelectedFakeDfuUtil&) = delete;

    ToolRunner& runner() { return m_runner; }
    // The runner's settings with this stand-in as the tool, for a test that changes the time-outs.
    ToolSettings settings() const
    {
        ToolSettings settings;
        settings.directory = folder();
        return settings;
    }

private:
    ToolRunner m_runner;
};
