// The steps of a macro button: actions of the Windows group, webhook calls and pauses, in order.
import { useRef, useState } from 'react';
import { buildActionData, entriesOfGroup, MEDIA_CHOICES, paramText, type CatalogEntry, type MacroStep } from './actionCatalog';
import { KeyComboInput } from './KeyComboInput';
import { WebhookFields } from './WebhookFields';

export interface MacroStepsEditorProps {
  steps: MacroStep[];
  onChange: (steps: MacroStep[]) => void;
}

// The entries a step may run: the Windows group without "Sin acción".
export const STEP_ENTRIES: CatalogEntry[] = entriesOfGroup('windows').filter((e) => e.key !== 'none');

interface Row {
  id: number;
  step: MacroStep;
  entry: CatalogEntry;
  // The parameter as typed: the stored data is built from it trimmed, so it cannot be shown back.
  text: string;
}

export function stepEntryOf(step: MacroStep): CatalogEntry {
  const type = step.type === 'action' ? step.action_type : '';
  return STEP_ENTRIES.find((e) => e.actionType === type) ?? STEP_ENTRIES[0];
}

export const NEW_STEPS: Record<MacroStep['type'], () => MacroStep> = {
  action: () => ({ type: 'action', action_type: 'open_app', action_data: {} }),
  webhook: () => ({ type: 'webhook', url: '', method: 'POST', payload: '' }),
  delay: () => ({ type: 'delay', ms: 1000 }),
};

const KIND_LABELS: Record<MacroStep['type'], string> = { action: 'Acción', webhook: 'Webhook', delay: 'Delay' };

export function MacroStepsEditor({ steps, onChange }: MacroStepsEditorProps) {
  const nextId = useRef(0);
  const makeRow = (step: MacroStep): Row => {
    const entry = stepEntryOf(step);
    const text = step.type === 'action' ? paramText(entry.actionType, step.action_data) : '';
    return { id: nextId.current++, step, entry, text };
  };
  // An empty macro starts with one step on screen; it is reported only once the user changes something.
  const [rows, setRows] = useState<Row[]>(() => (steps.length > 0 ? steps : [NEW_STEPS.action()]).map(makeRow));

  const update = (next: Row[]) => {
    setRows(next);
    onChange(next.map((r) => r.step));
  };
  const replace = (index: number, row: Row) => update(rows.map((r, i) => (i === index ? row : r)));
  const move = (index: number, by: number) => {
    const next = [...rows];
    [next[index], next[index + by]] = [next[index + by], next[index]];
    update(next);
  };

  return (
    <div className="macro-steps">
      {rows.map((row, index) => (
        <div key={row.id} className="macro-step" data-testid="macro-step">
          <div className="macro-step-head">
            <span className="macro-step-number">{index + 1}</span>
            <span className="macro-step-kind">{KIND_LABELS[row.step.type]}</span>
            <span className="spacer" />
            <button type="button" title="Subir" aria-label="Subir" disabled={index === 0} onClick={() => move(index, -1)}>
              ↑
            </button>
            <button type="button" title="Bajar" aria-label="Bajar" disabled={index === rows.length - 1} onClick={() => move(index, 1)}>
              ↓
            </button>
            <button type="button" title="Eliminar" aria-label="Eliminar" onClick={() => update(rows.filter((_, i) => i !== index))}>
              🗑
            </button>
          </div>
          <StepFields row={row} onChange={(r) => replace(index, r)} />
        </div>
      ))}
      <div className="macro-add">
        {(['action', 'webhook', 'delay'] as const).map((kind) => (
          <button key={kind} type="button" onClick={() => update([...rows, makeRow(NEW_STEPS[kind]())])}>
            {`+ ${KIND_LABELS[kind]}`}
          </button>
        ))}
      </div>
    </div>
  );
}

function StepFields({ row, onChange }: { row: Row; onChange: (row: Row) => void }) {
  const { step, entry } = row;
  if (step.type === 'delay') {
    return (
      <label className="field">
        <span>Duración (ms)</span>
        <input
          type="number"
          min={0}
          value={String(step.ms)}
          onChange={(e) => onChange({ ...row, step: { type: 'delay', ms: e.target.value === '' ? 0 : Number(e.target.value) || 0 } })}
        />
      </label>
    );
  }
  if (step.type === 'webhook') {
    return (
      <WebhookFields
        url={step.url}
        method={step.method === 'GET' ? 'GET' : 'POST'}
        payload={step.payload}
        onChange={(v) => onChange({ ...row, step: { ...step, ...v } })}
      />
    );
  }
  const text = row.text;
  const setText = (value: string) =>
    onChange({ ...row, text: value, step: { ...step, action_data: buildActionData(entry.actionType, value) } });
  return (
    <>
      <label className="field">
        <span>Acción</span>
        <select
          value={entry.key}
          onChange={(e) => {
            const chosen = STEP_ENTRIES.find((x) => x.key === e.target.value) ?? STEP_ENTRIES[0];
            onChange({ ...row, entry: chosen, text: '', step: { type: 'action', action_type: chosen.actionType, action_data: {} } });
          }}
        >
          {STEP_ENTRIES.map((e) => (
            <option key={e.key} value={e.key}>
              {e.label}
            </option>
          ))}
        </select>
      </label>
      {entry.actionType === 'media' ? (
        <label className="field">
          <span>Control</span>
          <select value={text} onChange={(e) => setText(e.target.value)}>
            {text === '' && <option value="" />}
            {MEDIA_CHOICES.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
          </select>
        </label>
      ) : (
        <label className="field">
          <span>Parámetro</span>
          {entry.actionType === 'shortcut' ? (
            <KeyComboInput value={text} onChange={setText} placeholder={entry.placeholder} />
          ) : (
            <input type="text" value={text} placeholder={entry.placeholder} onChange={(e) => setText(e.target.value)} />
          )}
        </label>
      )}
    </>
  );
}
