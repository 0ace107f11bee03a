export const staticValue = 'static import ok';
