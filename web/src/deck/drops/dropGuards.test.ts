import { afterEach, describe, expect, it } from 'vitest';
import { installDropGuards } from './dropGuards';

let remove: (() => void) | null = null;
afterEach(() => {
  remove?.();
  remove = null;
  document.body.innerHTML = '';
});

function dragEvent(type: string): Event & { dataTransfer: { dropEffect: string } } {
  const event = new Event(type, { bubbles: true, cancelable: true }) as Event & { dataTransfer: { dropEffect: string } };
  Object.defineProperty(event, 'dataTransfer', { value: { dropEffect: 'copy' } });
  return event;
}

describe('window-wide drop guards', () => {
  it.each([
    { type: 'dragover', zone: false, prevented: true, effect: 'none' },
    // A drop zone that accepted the drag keeps its own drop effect.
    { type: 'dragover', zone: true, prevented: true, effect: 'copy' },
    { type: 'drop', zone: false, prevented: true, effect: 'copy' },
    { type: 'drop', zone: true, prevented: true, effect: 'copy' },
  ])('$type over a drop zone: $zone', ({ type, zone, prevented, effect }) => {
    remove = installDropGuards(window);
    const target = document.createElement('div');
    document.body.append(target);
    if (zone) target.addEventListener(type, (e) => e.preventDefault());
    const event = dragEvent(type);
    target.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(prevented);
    expect(event.dataTransfer.dropEffect).toBe(effect);
  });

  it('stops guarding once removed', () => {
    installDropGuards(window)();
    const event = dragEvent('drop');
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
  });
});
