// SPDX-License-Identifier: GPL-3.0-or-later
#include "EmbeddedResources.h"

#include <QtGlobal>

// Makes the compiled-in resource files reachable through Qt's resource paths.
void initEmbeddedResources()
{
    Q_INIT_RESOURCE(resources);
}
