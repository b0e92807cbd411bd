"""Modbus peers for the end-to-end tests, over the Debian pymodbus.

  modbus_peer.py tcp-client HOST PORT      reads and writes against a TCP slave, prints JSON
  modbus_peer.py rtu-client PATH UNIT      the same over a serial line
  modbus_peer.py tcp-server PORT           a slave with holding registers 0..9 = 100..109
  modbus_peer.py rtu-server PATH UNIT      the same on a serial line

Servers print "ready" once they serve.
"""
import json
import logging
import sys

logging.disable(logging.CRITICAL)


def context():
    from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext

    slave = ModbusSlaveContext(
        hr=ModbusSequentialDataBlock(0, list(range(100, 110))),
        co=ModbusSequentialDataBlock(0, [False] * 10),
        di=ModbusSequentialDataBlock(0, [False] * 10),
        ir=ModbusSequentialDataBlock(0, [0] * 10),
        zero_mode=True,
    )
    return ModbusServerContext(slaves=slave, single=True)


def regs(r):
    return None if r.isError() else list(r.registers)


def bits(r, n):
    return None if r.isError() else [int(b) for b in r.bits[:n]]


def run_client(client, unit):
    if not client.connect():
        print(json.dumps({"error": "connect"}))
        return
    out = {}
    out["write_register"] = not client.write_register(65535, 9, slave=unit).isError()
    out["wrap_read"] = regs(client.read_holding_registers(65535, 2, slave=unit))
    out["write_coils"] = not client.write_coils(0, [True, False, True], slave=unit).isError()
    out["coils"] = bits(client.read_coils(0, 3, slave=unit), 3)
    out["write_registers"] = not client.write_registers(10, [1, 2, 3], slave=unit).isError()
    out["registers"] = regs(client.read_holding_registers(10, 3, slave=unit))
    out["inputs"] = regs(client.read_input_registers(500, 2, slave=unit))
    client.close()
    print(json.dumps(out), flush=True)


def main():
    mode = sys.argv[1]
    if mode == "tcp-client":
        from pymodbus.client import ModbusTcpClient

        run_client(ModbusTcpClient(sys.argv[2], port=int(sys.argv[3]), timeout=3), 1)
    elif mode == "rtu-client":
        from pymodbus.client import ModbusSerialClient

        run_client(ModbusSerialClient(sys.argv[2], baudrate=9600, timeout=1), int(sys.argv[3]))
    elif mode == "tcp-server":
        import asyncio
        from pymodbus.server import StartAsyncTcpServer

        async def serve():
            server = await StartAsyncTcpServer(context=context(), address=("127.0.0.1", int(sys.argv[2])), defer_start=True)
            task = asyncio.create_task(server.serve_forever())
            # Set once the socket listens; a failed bind ends the task instead, and so the peer.
            await asyncio.wait([server.serving, task], return_when=asyncio.FIRST_COMPLETED)
            if task.done():
                task.result()
            print("ready", flush=True)
            await task

        asyncio.run(serve())
    elif mode == "rtu-server":
        import asyncio
        from pymodbus.framer.rtu_framer import ModbusRtuFramer
        from pymodbus.server import StartAsyncSerialServer

        async def serve():
            server = await StartAsyncSerialServer(
                context=context(), framer=ModbusRtuFramer, port=sys.argv[2], baudrate=9600, defer_start=True)
            await server.start()  # the line is open and read from here on
            if server.transport is None:
                sys.exit("cannot open " + sys.argv[2])
            print("ready", flush=True)
            await server.serve_forever()

        asyncio.run(serve())


main()
