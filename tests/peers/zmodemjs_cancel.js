// A second ZMODEM peer for a download cancelled midway, by hand; no test
// needs it. zmodem.js receives the batch and, after 1 MB, cancels with its
// own abort() (five CAN and five BS, no more); the script then times the
// stand-in's upload prompt.
//   cd SCRATCH && npm install zmodem.js
//   NODE_PATH=SCRATCH/node_modules node zmodemjs_cancel.js PORT
// PORT is a TCP port where bimodem runs on the accepted connection, e.g.
//   FOSSIL_PORT0=stdio DOS_DRIVE_C=... socat TCP-LISTEN:PORT,reuseaddr \
//     EXEC:'bimodem /L1 /S100000000 /T30 /I C:\SBBS\KESTRIX.ICL',nofork
// with a request in KESTRIX.PTH for a file of some megabytes.
const net = require('net');
const Zmodem = require('zmodem.js');

const sock = net.connect(Number(process.argv[2] || 7001), '127.0.0.1');
let got = 0;
let abortedAt = null;
let seen = '';
let session = null;

const sentry = new Zmodem.Sentry({
  to_terminal() {},
  sender(octets) { sock.write(Buffer.from(octets)); },
  on_detect(detection) {
    session = detection.confirm();
    if (session.type !== 'receive') {
      session.abort();
      return;
    }
    session.on('offer', (xfer) => {
      console.log('offered', xfer.get_details().name, xfer.get_details().size);
      xfer.on('input', (payload) => {
        got += payload.length;
        if (got >= 1000000 && !abortedAt) {
          abortedAt = process.hrtime.bigint();
          console.log('aborting after', got, 'bytes');
          session.abort();
        }
      });
      xfer.accept().catch(() => {});
    });
    session.start();
  },
  on_retract() {},
});

sock.on('data', (buf) => {
  if (!abortedAt) {
    try {
      sentry.consume(Array.from(buf));
    } catch (e) {
      console.log('sentry:', e.message);
    }
    return;
  }
  seen = (seen + buf.toString('latin1')).slice(-200);
  if (seen.includes('Now taking uploads by ZMODEM')) {
    const ms = Number(process.hrtime.bigint() - abortedAt) / 1e6;
    console.log('upload prompt', ms.toFixed(1), 'ms after the abort');
    process.exit(0);
  }
});
setTimeout(() => {
  console.log('no upload prompt within 90 s');
  process.exit(1);
}, 90000);
