// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

// Crafted device memory for the tests that run the worker against a stand-in tool.

// An OTP block of 512 bytes with one identity record of the given product type at its start.
QByteArray otpBlock(quint8 type);

// A firmware image with its info block (no detail pairs) at 0x200; `seed` varies the rest, so that
// images of different seeds, and a half-written flash, differ.
QByteArray firmwareImage(quint8 type, const QByteArray& revision, int size = 4096, int seed = 7);

// A 1000-byte image without an info block, for the transfers that only move and compare bytes.
QByteArray image1000();
