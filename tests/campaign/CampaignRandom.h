// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QtGlobal>

// A small deterministic generator (SplitMix64): the same seed gives the same scenario on every machine
// and with every standard library, which a replay from the seed relies on.
class CampaignRandom
{
public:
    explicit CampaignRandom(quint64 seed)
        : m_state(seed)
    {
    }

    quint64 next()
    {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 .. count-1
    int below(int count) { return count <= 0 ? 0 : int(next() % quint64(count)); }
    int between(int low, int high) { return low + below(high - low + 1); }
    bool chance(int percent) { return below(100) < percent; }
    template<typename T>
    const T& pick(const QList<T>& items)
    {
        return items.at(below(items.size()));
    }
    // An index into `weights`, each chosen in proportion to its weight.
    int weighted(const QList<int>& weights)
    {
        int total = 0;
        for (const int weight : weights)
            total += weight;
        int roll = below(total);
        for (int i = 0; i < weights.size(); ++i) {
            if (roll < weights.at(i))
                return i;
            roll -= weights.at(i);
        }
        return weights.size() - 1;
    }

private:
    quint64 m_state;
};
