const path = {};
Object.defineProperty(path, 'sep', { value: __FILL_sep__, enumerable: true });
Object.defineProperty(path, 'delimiter', { value: __FILL_delimiter__, enumerable: true });
Object.defineProperty(window.__SHELL_INTERNALS__.plugins, 'path', { value: path });
