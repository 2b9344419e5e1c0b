#!/usr/bin/python3
"""An independent MQTT subscriber for the tests, on paho-mqtt.

Connects to the broker on 127.0.0.1, subscribes to the given filters at QoS 1 and
prints "ready" once the broker has granted them; then one JSON line per message:
{"topic": ..., "payload": <text>, "retain": bool}. Ends on SIGTERM, when its input
closes, or after --max-seconds.
"""
import argparse
import json
import ssl
import sys
import threading
import time

import paho.mqtt.client as mqtt


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--topic", action="append", required=True)
    parser.add_argument("--cafile")
    parser.add_argument("--certfile")
    parser.add_argument("--keyfile")
    parser.add_argument("--username")
    parser.add_argument("--password")
    parser.add_argument("--max-seconds", type=float, default=120)
    args = parser.parse_args()

    client = mqtt.Client(client_id="", clean_session=True)
    if args.username:
        client.username_pw_set(args.username, args.password)
    if args.cafile:
        client.tls_set(ca_certs=args.cafile, certfile=args.certfile, keyfile=args.keyfile,
                       cert_reqs=ssl.CERT_REQUIRED)
    lock = threading.Lock()

    def emit(line):
        with lock:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()

    def on_connect(c, userdata, flags, rc):
        if rc != 0:
            emit(json.dumps({"error": f"connect refused {rc}"}))
            return
        c.subscribe([(t, 1) for t in args.topic])

    def on_subscribe(c, userdata, mid, granted):
        emit("ready")

    def on_message(c, userdata, msg):
        emit(json.dumps({"topic": msg.topic, "payload": msg.payload.decode("utf-8", "replace"),
                         "retain": bool(msg.retain)}))

    client.on_connect = on_connect
    client.on_subscribe = on_subscribe
    client.on_message = on_message
    client.connect("127.0.0.1", args.port, keepalive=30)
    client.loop_start()
    deadline = time.monotonic() + args.max_seconds
    try:
        while time.monotonic() < deadline:
            if not sys.stdin.readline():
                break
    except KeyboardInterrupt:
        pass
    client.loop_stop()
    client.disconnect()


if __name__ == "__main__":
    main()
