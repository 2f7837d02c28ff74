# A Python script as the Script menu runs it: it talks to the API over the socket named
# in its environment, logs in to a scripted BBS and writes what it saw to argv[1].
import base64
import json
import os
import socket
import sys
import time


def rpc(op, **fields):
    fields.update(op=op, token=os.environ['CORVASO_TOKEN'], tab=os.environ['CORVASO_TAB'])
    connection = socket.socket(socket.AF_UNIX)
    connection.settimeout(10)
    connection.connect(os.environ['CORVASO_SOCKET_PATH'])
    connection.sendall(json.dumps(fields).encode() + b'\n')
    data = b''
    while not data.endswith(b'\n'):
        chunk = connection.recv(65536)
        if not chunk:
            break
        data += chunk
    reply = json.loads(data)
    if not reply['ok']:
        raise SystemExit(op + ': ' + reply['error'])
    return reply['result']


def wait_for(text, position):
    seen = ''
    deadline = time.time() + 10
    while time.time() < deadline:
        part = rpc('stream', position=position)
        seen += part['text']
        position = part['end']
        if text in seen:
            return position, seen
        time.sleep(0.05)
    raise SystemExit('never saw ' + text)


position = int(os.environ['CORVASO_STREAM_START'])
rpc('send', text='go\n')
position, _ = wait_for('Login: ', position)
rpc('send', text='bob\n')
position, seen = wait_for('Welcome bob', position)
rpc('send.bytes', base64=base64.b64encode(b'bye\n').decode())
names = ['CORVASO_SOCKET', 'CORVASO_SOCKET_PATH', 'CORVASO_TAB', 'CORVASO_STREAM_START', 'PYTHONPATH',
         'PYTHONDONTWRITEBYTECODE']
with open(sys.argv[1], 'w') as out:
    json.dump({'environment': {name: os.environ.get(name, '') for name in names}, 'seen': seen}, out)
