#pragma once
// A simulated line with one module model at a bus address and a link connected to it, sending
// every request once (no retries), so that the bus's request log shows each request of the code
// under test. Header only: its users link the link (oxa_core) as well as oxa_sim.

#include "core/modbus_client.h"
#include "core/rtu_client.h"
#include "sim/sim_bus.h"

#include <memory>
#include <stdexcept>

namespace sim {

template <typename Module>
struct ConnectedLine {
    explicit ConnectedLine(int address, double timeout = 0.1)
        : module(std::make_shared<Module>(address))
    {
        bus.add_slave(address, module);
        if (!client->connect(bus.device_path(), 115200, "N", 1, timeout))
            throw std::runtime_error("cannot connect to " + bus.device_path());
        client->client()->set_retries(0);
    }

    SimBus bus;
    std::shared_ptr<Module> module;
    std::shared_ptr<ModbusClient> client = std::make_shared<ModbusClient>();
};

} // namespace sim
