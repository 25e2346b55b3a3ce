// Entry point of the local account service: reads its settings, starts, and stops cleanly on SIGTERM/SIGINT.
import { loadConfig } from './config.js';
import { startService } from './server.js';

const log = (line) => process.stderr.write(`${new Date().toISOString()} ${line}\n`);

let service;
try {
  const config = loadConfig(process.env, log);
  service = await startService(config);
  log(`servicio de cuentas escuchando en ${config.host}:${service.port}`);
} catch (err) {
  log(`el servicio de cuentas no pudo arrancar: ${err.message}`);
  process.exit(1);
}

// A fault in one request must not end the service for everyone else; it is logged and serving goes on.
process.on('uncaughtException', (err) => log(`error no controlado: ${err.stack ?? err}`));
process.on('unhandledRejection', (err) => log(`promesa rechazada sin controlar: ${err?.stack ?? err}`));

let stopping = false;
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, async () => {
    if (stopping) return;
    stopping = true;
    await service.stop().catch(() => {});
    process.exit(0);
  });
}
