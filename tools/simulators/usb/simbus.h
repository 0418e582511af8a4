#pragma once

#include <QString>

#include <memory>
#include <vector>

// What the simulated buses share: standing behind their library's seam, and the units plugged
// into them. An unplugged unit stays alive until the bus goes, because open handles and
// transfers may still name it.
template<typename Seam, typename Unit> class SimBus : public Seam
{
public:
    ~SimBus() override
    {
        if (Seam::instance() == this)
            Seam::install(nullptr);
    }

    // Installs the bus behind the seam for the rest of the process.
    void install() { Seam::install(this); }

protected:
    Unit *plugUnit(const QString &serialNumber, quint16 vendorId, quint16 productId)
    {
        m_plugged.push_back(std::make_unique<Unit>(serialNumber, vendorId, productId));
        return m_plugged.back().get();
    }

    void unplugUnit(Unit *unit)
    {
        unit->unplugged = true;
        for (auto it = m_plugged.begin(); it != m_plugged.end(); ++it) {
            if (it->get() == unit) {
                m_unplugged.push_back(std::move(*it));
                m_plugged.erase(it);
                break;
            }
        }
    }

    // In the order they were plugged.
    const std::vector<std::unique_ptr<Unit>> &pluggedUnits() const { return m_plugged; }

private:
    std::vector<std::unique_ptr<Unit>> m_plugged;
    std::vector<std::unique_ptr<Unit>> m_unplugged;
};
