// The sidebar's foot: whether this window is serving the account's phones.
import type { RelayStatus as Status } from './relayChannel';

const TEXTS: Record<Status, string> = {
  connected: 'Conectado · nube',
  disconnected: 'Sin conexión',
  connecting: 'Conectando…',
};

export function RelayStatus({ status }: { status: Status }) {
  return (
    <span className="relay-status" data-status={status}>
      <span className="relay-dot" data-status={status} aria-hidden="true" />
      {TEXTS[status]}
    </span>
  );
}
