// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <memory>

// While it lives, the computer does not go to sleep where the system lets a program ask so (Linux:
// logind's inhibitor lock on the system bus; Windows: the calling thread's execution state); elsewhere
// it does nothing. A hold the system does not give is logged in one line, never a failure: the caller
// goes on all the same. Made and destroyed in the same thread (on Windows the state is the thread's).
class SleepHold
{
public:
    // `reason` is what the system shows as the holder's reason, where it shows one.
    explicit SleepHold(const QString& reason);
    ~SleepHold();
    SleepHold(const SleepHold&) = delete;
    SleepHold& operator=(const SleepHold&) = delete;

    bool isHeld() const { return m_lock != nullptr; }

private:
    struct Lock; // what the system handed out for the hold; giving it back lets the computer sleep
    std::unique_ptr<Lock> m_lock;
};
