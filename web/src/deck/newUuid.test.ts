import { describe, expect, it } from 'vitest';
import { newUuid, type UuidSource } from './newUuid';

const V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function fixedBytes(fill: number): UuidSource {
  return {
    getRandomValues<T extends ArrayBufferView>(array: T): T {
      (array as unknown as Uint8Array).fill(fill);
      return array;
    },
  };
}

describe('newUuid', () => {
  it.each([
    { name: 'all-zero random bytes', source: fixedBytes(0x00), expected: '00000000-0000-4000-8000-000000000000' },
    { name: 'all-one random bytes', source: fixedBytes(0xff), expected: 'ffffffff-ffff-4fff-bfff-ffffffffffff' },
    {
      name: 'randomUUID when the context has it',
      source: { ...fixedBytes(0), randomUUID: () => '123e4567-e89b-42d3-a456-426614174000' },
      expected: '123e4567-e89b-42d3-a456-426614174000',
    },
  ])('$name', ({ source, expected }) => {
    expect(newUuid(source)).toBe(expected);
  });

  it.each([
    { name: 'with crypto.randomUUID', source: globalThis.crypto as UuidSource },
    { name: 'without crypto.randomUUID', source: { getRandomValues: globalThis.crypto.getRandomValues.bind(globalThis.crypto) } },
  ])('gives distinct version 4 ids $name', ({ source }) => {
    const ids = new Set(Array.from({ length: 200 }, () => newUuid(source)));
    expect(ids.size).toBe(200);
    for (const id of ids) expect(id).toMatch(V4);
  });
});
