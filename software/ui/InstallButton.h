#pragma once

#include <QPushButton>

class InstallButton : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;
};
