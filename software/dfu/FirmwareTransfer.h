#pragma once

#include <QString>

int flashFirmware(const QString& imagePath);
int readBackFlash(const QString& path, int size);
int fileSize(const QString& path);
bool filesEqual(const QString& pathA, const QString& pathB);
// True only when the flash was read back and equals the reference image byte for byte.
bool verifyFirmware(const QString& referencePath, const QString& uploadPath);
