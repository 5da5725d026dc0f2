// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FakeDfuUtil.h"
#include "dfu/ToolRunner.h"

// The stand-in in a temporary folder, made the runner's tool for as long as it lives. For tests that
// link the tool runner.
class SelectedFakeDfuUtil : public FakeDfuUtil
{
public:
    SelectedFakeDfuUtil() { setToolDirectory(folder()); }
    ~SelectedFakeDfuUtil() { setToolDirectory(QString()); }
    SelectedFakeDfuUtil(const SelectedFakeDfuUtil&) = delete;
    SelectedFakeDfuUtil& operator=(const SelectedFakeDfuUtil&) = delete;
};
