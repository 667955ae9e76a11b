// Drives npm's st-ethernet-ip I/O scanner as the adapter's peer: opens one class 1 connection to
// ADDRESS with the sizes and RPI given, writes OUTPUT (hex) as its O->T data, counts the T->O
// packets that come in the SECONDS after the first (and how many milliseconds that window
// really took), and prints one JSON line of what it saw.
// Usage: node scanner.js LOCAL ADDRESS RPI_MS IN_BYTES OUT_BYTES CONFIG IN OUT SECONDS OUTPUT
const { IO } = require('st-ethernet-ip');

const [local, address, rpi, inBytes, outBytes, config, input, output, seconds, data] =
  process.argv.slice(2);
const scanner = new IO.Scanner(2222, local);
let packets = 0;
let counting = false;
scanner.socket.on('message', () => { if (counting) packets++; });
const connection = scanner.addConnection({
  configInstance: { assembly: Number(config), size: 0 },
  outputInstance: { assembly: Number(output), size: Number(outBytes) },
  inputInstance: { assembly: Number(input), size: Number(inBytes) },
}, Number(rpi), address);

let first = null;
const report = (result) => {
  console.log(JSON.stringify(result));
  process.exit(0);
};
connection.on('connected', () => {
  if (first !== null) return;
  Buffer.from(data, 'hex').copy(connection.outputData);
  first = connection.inputData.toString('hex');
  counting = true;
  const began = process.hrtime.bigint();
  setTimeout(() => report({
    connected: true,
    packets,
    milliseconds: Number((process.hrtime.bigint() - began) / 1000000n),
    first,
    last: connection.inputData.toString('hex'),
  }), 1000 * Number(seconds));
});
// Never connected: the adapter refused, or did not answer.
setTimeout(() => { if (first === null) report({ connected: false }); },
  Number(seconds) > 0 ? 1000 * Number(seconds) + 1500 : 1000);
