#pragma once
// The soak benchmark's clients. Each loop runs in a thread of its own until the plant's
// tally says stop: a session connects, reads or subscribes, writes, and vanishes (now
// politely, now by dropping its connection), and the next one begins.

namespace soak {

struct Plant;

// OPC and DDE clients on the private session bus, one bus connection per session.
void runBusClients(const Plant &plant, unsigned seed);
// MQTT subscribers and "/set" writers through the broker.
void runMqttClients(const Plant &plant, unsigned seed);

} // namespace soak
