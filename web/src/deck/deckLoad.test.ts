import { describe, expect, it } from 'vitest';
import { buttonFromRow, singleFlight } from './deckLoad';

describe('buttonFromRow', () => {
  const base = { id: 'b', page_id: 'p', position: 4 };
  it.each([
    {
      name: 'absent columns take their defaults',
      row: base,
      expected: { label: '', emoji: '', color: '#1e293b', action_type: 'none', action_data: {}, image_path: null, image_mode: 'cover', state_key: null },
    },
    {
      name: 'an empty action type is "none" and an empty colour the default',
      row: { ...base, action_type: '', color: '', action_data: null },
      expected: { action_type: 'none', color: '#1e293b', action_data: {} },
    },
    {
      name: 'stored values are kept',
      row: { ...base, label: 'OBS', icon: 'if:lucide:mic', color: '#ff0000', action_type: 'obs', action_data: { a: 1 }, image_path: 'data:x', image_mode: 'icon', state_key: 'k' },
      expected: { label: 'OBS', emoji: 'if:lucide:mic', color: '#ff0000', action_type: 'obs', action_data: { a: 1 }, image_path: 'data:x', image_mode: 'icon', state_key: 'k' },
    },
  ])('$name', ({ row, expected }) => {
    expect(buttonFromRow(row)).toMatchObject({ id: 'b', page_id: 'p', position: 4, ...expected });
  });
});

describe('singleFlight', () => {
  function gatedTask() {
    const gates: (() => void)[] = [];
    let started = 0;
    const task = () =>
      new Promise<void>((resolve) => {
        started += 1;
        gates.push(resolve);
      });
    return { task, gates, started: () => started };
  }

  it.each([
    { requestsWhileRunning: 0, runs: 1 },
    { requestsWhileRunning: 1, runs: 2 },
    { requestsWhileRunning: 5, runs: 2 },
  ])('$requestsWhileRunning requests during a load give $runs loads in all', async ({ requestsWhileRunning, runs }) => {
    const { task, gates, started } = gatedTask();
    const request = singleFlight(task);
    const all = [request()];
    for (let i = 0; i < requestsWhileRunning; i++) all.push(request());
    expect(started()).toBe(1);
    gates[0]();
    await new Promise((r) => setTimeout(r, 0));
    expect(started()).toBe(runs);
    gates[1]?.();
    await Promise.all(all);
    expect(started()).toBe(runs);
  });

  it('a failed load does not block the next one', async () => {
    let calls = 0;
    const request = singleFlight(async () => {
      calls += 1;
      if (calls === 1) throw new Error('sin red');
    });
    await request();
    await request();
    expect(calls).toBe(2);
  });
});
