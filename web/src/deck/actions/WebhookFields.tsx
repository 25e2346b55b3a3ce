// The three fields of a webhook call, shared by webhook buttons and macro steps.
import type { WebhookMethod } from './actionCatalog';

export interface WebhookValues {
  url: string;
  method: WebhookMethod;
  payload: string;
}

export function WebhookFields({ url, method, payload, onChange }: WebhookValues & { onChange: (v: Partial<WebhookValues>) => void }) {
  return (
    <>
      <label className="field">
        <span>URL del webhook</span>
        <input type="text" value={url} placeholder="https://…/webhook/…" onChange={(e) => onChange({ url: e.target.value })} />
      </label>
      <label className="field">
        <span>Método</span>
        <select value={method} onChange={(e) => onChange({ method: e.target.value === 'GET' ? 'GET' : 'POST' })}>
          <option value="POST">POST</option>
          <option value="GET">GET</option>
        </select>
      </label>
      <label className="field">
        <span>Payload (JSON, opcional)</span>
        <textarea rows={3} value={payload} placeholder='{"hola":"mundo"}' onChange={(e) => onChange({ payload: e.target.value })} />
      </label>
    </>
  );
}
