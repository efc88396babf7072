"""Decodes Thrift bytes with the Apache Thrift Python library and prints
them as JSON, for comparison with the C++ test decoder.

usage: thrift_dump.py compact-message|binary-struct FILE

Structs print as [[id, type, value], ...] in wire order, lists as
[element_type, [items]], strings as text; a message prints as
{"name", "type", "seqid", "args"}.
"""
import json
import sys

from thrift.protocol import TBinaryProtocol, TCompactProtocol
from thrift.Thrift import TType
from thrift.transport import TTransport


def read_value(proto, ttype):
    if ttype == TType.BOOL:
        return proto.readBool()
    if ttype == TType.BYTE:
        return proto.readByte()
    if ttype == TType.I16:
        return proto.readI16()
    if ttype == TType.I32:
        return proto.readI32()
    if ttype == TType.I64:
        return proto.readI64()
    if ttype == TType.DOUBLE:
        return proto.readDouble()
    if ttype == TType.STRING:
        return proto.readBinary().decode("utf-8")
    if ttype == TType.STRUCT:
        return read_struct(proto)
    if ttype in (TType.LIST, TType.SET):
        etype, size = proto.readListBegin()
        items = [read_value(proto, etype) for _ in range(size)]
        proto.readListEnd()
        return [etype, items]
    raise ValueError("unsupported type %d" % ttype)


def read_struct(proto):
    proto.readStructBegin()
    fields = []
    while True:
        _, ftype, fid = proto.readFieldBegin()
        if ftype == TType.STOP:
            break
        fields.append([fid, ftype, read_value(proto, ftype)])
        proto.readFieldEnd()
    proto.readStructEnd()
    return fields


def main():
    mode, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        data = f.read()
    transport = TTransport.TMemoryBuffer(data)
    if mode == "compact-message":
        proto = TCompactProtocol.TCompactProtocol(transport)
        name, mtype, seqid = proto.readMessageBegin()
        out = {"name": name, "type": mtype, "seqid": seqid, "args": read_struct(proto)}
        proto.readMessageEnd()
    elif mode == "binary-struct":
        proto = TBinaryProtocol.TBinaryProtocol(transport)
        out = read_struct(proto)
    else:
        raise SystemExit("unknown mode " + mode)
    if transport.cstringio_buf.read(1):
        raise SystemExit("bytes left after decoding")
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
