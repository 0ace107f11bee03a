export const dynamicValue = 'dynamic import ok';
