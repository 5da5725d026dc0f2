// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPushButton>

class InstallButton : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;
};
